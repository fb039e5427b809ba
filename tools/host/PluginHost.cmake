# Programs that host plug-ins through JUCE's VST3 and LV2 formats, as a DAW does. They
# build JUCE with hosting on, so they never link the plug-in's shared code.
function(korvanell_add_host_program target)
    juce_add_console_app(${target})
    target_sources(${target} PRIVATE ${ARGN} ${PROJECT_SOURCE_DIR}/tools/host/PluginHost.cpp)
    target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tools/host)
    target_compile_definitions(${target} PRIVATE
        JUCE_PLUGINHOST_VST3=1
        JUCE_PLUGINHOST_LV2=1
        JUCE_WEB_BROWSER=0
        JUCE_USE_CURL=0
        JUCE_USE_FLAC=0
        JUCE_USE_OGGVORBIS=0
        JUCE_MODAL_LOOPS_PERMITTED=1
        KORVANELL_VST3_BUNDLE="$<TARGET_GENEX_EVAL:Korvanell_VST3,$<TARGET_PROPERTY:Korvanell_VST3,JUCE_PLUGIN_ARTEFACT_FILE>>"
        KORVANELL_LV2_BUNDLE="$<TARGET_GENEX_EVAL:Korvanell_LV2,$<TARGET_PROPERTY:Korvanell_LV2,JUCE_PLUGIN_ARTEFACT_FILE>>")
    target_link_libraries(${target} PRIVATE
        juce::juce_audio_processors
        juce::juce_audio_utils
        juce::juce_recommended_config_flags)
    # The VST3 SDK's sources use multi-character constants.
    target_compile_options(${target} PRIVATE -Wno-multichar)
    add_dependencies(${target} Korvanell_VST3 Korvanell_LV2)
    if(CMAKE_CXX_FLAGS MATCHES "-fsanitize")
        # JUCE's LV2 hosting and its bundled serd and sord call functions through pointers
        # of another type, which UBSan's function check stops; that code is JUCE's.
        target_compile_options(${target} PRIVATE -fno-sanitize=function)
        # libX11 keeps its locale tables in its own globals until the process ends. JUCE
        # loads it at run time and unloads it at shutdown, which would leave those tables
        # unreachable and reported as leaks; linking it keeps it loaded, as in a DAW.
        target_link_options(${target} PRIVATE LINKER:--no-as-needed,-lX11,--as-needed)
    endif()
endfunction()
