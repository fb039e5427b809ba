# What the shipped binaries take from the system. The plug-ins load into hosts on every
# current distribution, so they link only libraries whose sonames all of them keep (the
# C and C++ runtimes, X11, FreeType, Fontconfig, ALSA, libpng16, zlib, expat); a library
# whose soname moves between releases or distributions is linked from its static archive.
# tests/install/package-test.sh holds every shipped binary to that set.

# Replaces the shared library LIBRARY (libjpeg, say) among TARGET's interface libraries
# with the static archive beside it.
function(korvanell_link_statically target library)
    get_target_property(libraries ${target} INTERFACE_LINK_LIBRARIES)
    set(linked)
    set(replaced FALSE)
    foreach(item IN LISTS libraries)
        if(item MATCHES "^(.*/${library})\\.so$")
            if(NOT EXISTS "${CMAKE_MATCH_1}.a")
                message(FATAL_ERROR "${CMAKE_MATCH_1}.a is missing: install the ${library} development package")
            endif()
            set(item "${CMAKE_MATCH_1}.a")
            set(replaced TRUE)
        endif()
        list(APPEND linked "${item}")
    endforeach()
    if(NOT replaced)
        message(FATAL_ERROR "${target} does not link ${library}.so, so it cannot be linked statically")
    endif()
    set_property(TARGET ${target} PROPERTY INTERFACE_LINK_LIBRARIES "${linked}")
endfunction()

# JUCE's graphics decode JPEG through the system's libjpeg, whose soname is .so.62 on
# Debian and .so.8 elsewhere: link Debian's static archive instead.
korvanell_link_statically(pkgconfig_JUCE_IMG_LINUX_DEPS libjpeg)

# The renderer reads and writes audio files through libsndfile, whose soname has been
# .so.1 everywhere for two decades (it brings libFLAC, whose soname moves, as its own
# dependency); the plug-ins read no files and link none of it.
find_package(PkgConfig REQUIRED)
pkg_check_modules(SNDFILE REQUIRED IMPORTED_TARGET sndfile)

# A plug-in keeps the static libraries' symbols to itself: exported, they would be
# bound to a host's own libjpeg of another version.
foreach(target Korvanell_VST3 Korvanell_LV2)
    target_link_options(${target} PRIVATE -Wl,--exclude-libs,ALL)
endforeach()
