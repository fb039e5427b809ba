# Installs Korvanell the way Linux audio software is laid out, and packs it with CPack:
# a Debian package (lib/vst3, lib/lv2, lib/clap, bin, share under /usr) and a release archive
# with the same tree plus an INSTALL text at its top. scripts/package.sh drives it.
#
# Our files install as the "runtime" component (the archive adds "archive"), so that
# JUCE's own install rules, which install its headers and helpers, stay out of both.
# install and package do not build everything first: build korvanell_shipped, then
# run cpack (scripts/package.sh does both).

include(GNUInstallDirs)
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(korvanell_shipped_targets Korvanell_VST3 Korvanell_LV2 Korvanell_CLAP Korvanell_Standalone korvanell-render)
set(korvanell_packaging_dir ${CMAKE_CURRENT_LIST_DIR})
set(korvanell_packaging_build_dir ${CMAKE_BINARY_DIR}/packaging)

# Linked as Debian links its packages: the loader resolves every symbol at load time and
# then makes the relocated tables read-only.
foreach(target ${korvanell_shipped_targets})
    target_link_options(${target} PRIVATE -Wl,-z,relro -Wl,-z,now)
endforeach()

# Debian wants manual pages and changelogs compressed to the maximum, without a time stamp.
set(korvanell_compressed)
function(korvanell_compress source output)
    add_custom_command(OUTPUT ${output}
        COMMAND gzip -9nc ${source} > ${output}
        DEPENDS ${source}
        VERBATIM)
    list(APPEND korvanell_compressed ${output})
    set(korvanell_compressed ${korvanell_compressed} PARENT_SCOPE)
endfunction()

korvanell_compress(${korvanell_packaging_dir}/korvanell.1 ${korvanell_packaging_build_dir}/korvanell.1.gz)
korvanell_compress(${korvanell_packaging_dir}/changelog ${korvanell_packaging_build_dir}/changelog.gz)
set(korvanell_manual_pages ${korvanell_packaging_build_dir}/korvanell.1.gz)
# The renderer's manual page ships once it has one.
set(korvanell_render_manual ${PROJECT_SOURCE_DIR}/tools/render/korvanell-render.1)
if(EXISTS ${korvanell_render_manual})
    korvanell_compress(${korvanell_render_manual} ${korvanell_packaging_build_dir}/korvanell-render.1.gz)
    list(APPEND korvanell_manual_pages ${korvanell_packaging_build_dir}/korvanell-render.1.gz)
endif()

# The changelog's latest entry names the version being packed and, in its trailer,
# the package's maintainer.
file(STRINGS ${korvanell_packaging_dir}/changelog korvanell_changelog_top LIMIT_COUNT 1)
if(NOT korvanell_changelog_top MATCHES "^korvanell \\(${PROJECT_VERSION}\\) ")
    message(FATAL_ERROR "packaging/changelog starts with '${korvanell_changelog_top}', "
                        "not an entry for version ${PROJECT_VERSION}: add one")
endif()
file(STRINGS ${korvanell_packaging_dir}/changelog korvanell_changelog_trailer REGEX "^ -- " LIMIT_COUNT 1)
string(REGEX REPLACE "^ -- (.*>)  .*$" "\\1" CPACK_DEBIAN_PACKAGE_MAINTAINER "${korvanell_changelog_trailer}")

add_custom_target(korvanell_shipped DEPENDS ${korvanell_compressed})
add_dependencies(korvanell_shipped ${korvanell_shipped_targets})

#==============================================================================
# Plug-in folders are not multiarch: hosts look in lib/vst3, lib/lv2 and lib/clap under the prefix.
install(DIRECTORY "$<TARGET_GENEX_EVAL:Korvanell_VST3,$<TARGET_PROPERTY:Korvanell_VST3,JUCE_PLUGIN_ARTEFACT_FILE>>"
        DESTINATION lib/vst3 COMPONENT runtime)
install(DIRECTORY "$<TARGET_GENEX_EVAL:Korvanell_LV2,$<TARGET_PROPERTY:Korvanell_LV2,JUCE_PLUGIN_ARTEFACT_FILE>>"
        DESTINATION lib/lv2 COMPONENT runtime)
install(FILES $<TARGET_FILE:Korvanell_CLAP> DESTINATION lib/clap COMPONENT runtime)
install(PROGRAMS $<TARGET_FILE:Korvanell_Standalone> DESTINATION ${CMAKE_INSTALL_BINDIR} RENAME korvanell
        COMPONENT runtime)
install(TARGETS korvanell-render RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
install(FILES ${korvanell_manual_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT runtime)
install(FILES ${korvanell_packaging_dir}/korvanell.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT runtime)
install(FILES ${PROJECT_SOURCE_DIR}/resources/korvanell.png
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/256x256/apps COMPONENT runtime)
install(FILES ${korvanell_packaging_dir}/copyright ${korvanell_packaging_build_dir}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/korvanell COMPONENT runtime)
# The archive's INSTALL text names the architecture it is for.
configure_file(${korvanell_packaging_dir}/INSTALL ${korvanell_packaging_build_dir}/INSTALL @ONLY)
install(FILES ${korvanell_packaging_build_dir}/INSTALL DESTINATION . COMPONENT archive)

# install(PROGRAMS) and install(DIRECTORY) are not stripped by CMake itself; strip them
# as Debian's tools do when an install or a package asks for stripped files.
install(CODE "set(korvanell_strip \"${CMAKE_STRIP}\")" COMPONENT runtime)
install(CODE [[
    if(CMAKE_INSTALL_DO_STRIP)
        set(prefix "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
        file(GLOB_RECURSE objects "${prefix}/lib/vst3/Korvanell.vst3/*.so" "${prefix}/lib/lv2/Korvanell.lv2/*.so")
        list(APPEND objects "${prefix}/lib/clap/Korvanell.clap")
        foreach(file ${objects} "${prefix}/bin/korvanell")
            execute_process(COMMAND "${korvanell_strip}" --strip-unneeded --remove-section=.comment
                                    --remove-section=.note "${file}"
                            RESULT_VARIABLE failed)
            if(failed)
                message(FATAL_ERROR "cannot strip ${file}")
            endif()
        endforeach()
    endif()
]] COMPONENT runtime)

#==============================================================================
set(CPACK_PACKAGE_NAME korvanell)
set(CPACK_PACKAGE_VENDOR Korvanell)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "mastering tube preamp plug-in (VST3, LV2, CLAP, standalone)")
set(CPACK_PACKAGE_DESCRIPTION
    "Korvanell is a mastering tube preamp with three knobs, input gain, drive and\n"
    "output gain, around a 12AX7-style waveshaper run at 32 times the sample rate.\n"
    "Stereo material is split into mid and side, each with its own stage.\n"
    "\n"
    "This package holds the VST3, LV2 and CLAP plug-ins, the standalone application\n"
    "(korvanell) and an offline renderer for audio files (korvanell-render).")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_PACKAGE_FILE_NAME korvanell-${PROJECT_VERSION}-linux-${CMAKE_SYSTEM_PROCESSOR})
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB TGZ)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# A cross build's package is for the architecture it targets (CPack would ask dpkg for
# the build machine's), and dpkg-shlibdeps must look up that architecture's libraries.
if(CMAKE_CROSSCOMPILING)
    execute_process(COMMAND dpkg-architecture -q DEB_HOST_ARCH -t ${CMAKE_LIBRARY_ARCHITECTURE}
                    OUTPUT_VARIABLE CPACK_DEBIAN_PACKAGE_ARCHITECTURE OUTPUT_STRIP_TRAILING_WHITESPACE
                    ERROR_QUIET COMMAND_ERROR_IS_FATAL ANY)
endif()
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# JUCE opens the X client libraries at run time rather than linking them, so
# dpkg-shlibdeps cannot see them: the windows need the first two, the rest add the
# pointer shapes and multi-monitor and scaling support.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libx11-6, libxext6")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libxcursor1, libxinerama1, libxrandr2, libxrender1")

# Both are packed again so that their bytes follow from their files alone
# (packaging/Reproducible.cmake), stamped with SOURCE_DATE_EPOCH, which
# scripts/source-date-epoch.sh supplies when the environment does not.
set(CPACK_POST_BUILD_SCRIPTS ${korvanell_packaging_dir}/Reproducible.cmake)

# Per generator: which components each one packs.
configure_file(${korvanell_packaging_dir}/CPackOptions.cmake.in ${korvanell_packaging_build_dir}/CPackOptions.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${korvanell_packaging_build_dir}/CPackOptions.cmake)

include(CPack)
