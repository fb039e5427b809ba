# The renderer's tests drive the same library as korvanell-render, from tools/render,
# and send the program itself a signal.
add_executable(korvanell_render_tests
    TestMain.cpp
    RenderTests.cpp
    RenderBatchTests.cpp
    RenderDiskTests.cpp
    RenderFormatTests.cpp
    RenderLevelTests.cpp
    RenderManifestTests.cpp
    RenderMeterTests.cpp
    RenderTargetTests.cpp
    RenderTruePeakTests.cpp)
korvanell_link_shared_code(korvanell_render_tests)
target_link_libraries(korvanell_render_tests PRIVATE korvanell_render_lib GTest::gtest)
target_compile_definitions(korvanell_render_tests PRIVATE
    KORVANELL_RENDER_PROGRAM="$<TARGET_FILE:korvanell-render>"
    KORVANELL_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    KORVANELL_VERSION="${PROJECT_VERSION}")
add_dependencies(korvanell_render_tests korvanell-render)
gtest_discover_tests(korvanell_render_tests DISCOVERY_TIMEOUT 60 PROPERTIES ${korvanell_test_properties})

# The same render on this CPU and, under qemu, on x86-64s without AVX-512 and without AVX
# must write identical files.
if(CMAKE_SYSTEM_PROCESSOR STREQUAL "x86_64" AND NOT CMAKE_CROSSCOMPILING AND NOT CMAKE_CXX_FLAGS MATCHES "-fsanitize")
    add_test(NAME SameBits.RenderedFilesOnOtherCpus
             COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/same-bits-render-test.sh $<TARGET_FILE:korvanell-render>)
endif()

# A catalogue rendered one row per job under GNU parallel, interrupted and resumed, must
# match one process's render bit for bit.
if(NOT CMAKE_CROSSCOMPILING)
    add_test(NAME Render.CatalogueUnderParallel
             COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/catalogue-render-test.sh $<TARGET_FILE:korvanell-render>)
endif()
