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

# libFLAC's soname moved with FLAC 1.5 (.so.12 on Debian 12, .so.14 on Debian 13), so
# the renderer, the only reader and writer of FLAC, links it and libogg statically. The
# C library's own parts (libm) stay shared, as in every program.
find_package(PkgConfig REQUIRED)
pkg_check_modules(FLAC REQUIRED flac)
add_library(korvanell_static_flac INTERFACE)
target_include_directories(korvanell_static_flac INTERFACE ${FLAC_INCLUDE_DIRS})
foreach(name IN LISTS FLAC_STATIC_LIBRARIES)
    if(name MATCHES "^(m|pthread|dl|rt)$")
        target_link_libraries(korvanell_static_flac INTERFACE ${name})
    else()
        find_library(korvanell_${name}_archive NAMES lib${name}.a HINTS ${FLAC_STATIC_LIBRARY_DIRS} NO_CACHE)
        if(NOT korvanell_${name}_archive)
            message(FATAL_ERROR "lib${name}.a is missing: install the ${name} development package")
        endif()
        target_link_libraries(korvanell_static_flac INTERFACE ${korvanell_${name}_archive})
    endif()
endforeach()

# A plug-in keeps the static libraries' symbols to itself: exported, they would be
# bound to a host's own libjpeg of another version.
foreach(target Korvanell_VST3 Korvanell_LV2)
    target_link_options(${target} PRIVATE -Wl,--exclude-libs,ALL)
endforeach()
