# The CLAP plug-in, Korvanell.clap. JUCE 8 builds no CLAP, so our own wrapper
# (source/clap) is built here as JUCE builds its VST3 and LV2 wrappers: a module
# linking the plug-in's shared code. It exports clap_entry alone, so that its copy of
# JUCE stays out of the way of a host's own.
add_library(Korvanell_CLAP MODULE
    source/clap/ClapEntry.cpp
    source/clap/ClapEventLoop.cpp
    source/clap/ClapPlugin.cpp)
korvanell_link_shared_code(Korvanell_CLAP)
set_target_properties(Korvanell_CLAP PROPERTIES
    OUTPUT_NAME Korvanell
    PREFIX ""
    SUFFIX .clap
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/Korvanell_artefacts/$<CONFIG>/CLAP
    POSITION_INDEPENDENT_CODE TRUE
    VISIBILITY_INLINES_HIDDEN TRUE
    CXX_VISIBILITY_PRESET hidden
    LINK_DEPENDS ${PROJECT_SOURCE_DIR}/source/clap/exports.map)
target_link_options(Korvanell_CLAP PRIVATE -Wl,--version-script=${PROJECT_SOURCE_DIR}/source/clap/exports.map)
# As JUCE's own plug-ins: every symbol found when linking, except a sanitized build's
# runtime, which the program that loads it brings.
if(CMAKE_CXX_FLAGS MATCHES "-fsanitize")
    target_link_options(Korvanell_CLAP PRIVATE -Wl,-z,undefs)
else()
    target_link_options(Korvanell_CLAP PRIVATE -Wl,--no-undefined)
endif()
