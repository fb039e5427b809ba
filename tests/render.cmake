# The renderer's tests drive the same library as korvanell-render, from tools/render,
# and send the program itself a signal.

# The tests start the program itself. A cross-built one runs through qemu, which starts
# the programs a test starts as programs of the build machine: a script starts it.
set(korvanell_render_program $<TARGET_FILE:korvanell-render>)
if(CMAKE_CROSSCOMPILING)
    set(korvanell_render_program ${CMAKE_CURRENT_BINARY_DIR}/korvanell-render-emulated)
    file(GENERATE OUTPUT ${korvanell_render_program}
         CONTENT "#!/bin/sh\nexec ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:korvanell-render> \"$@\"\n"
         FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endif()
add_executable(korvanell_render_tests
    TestMain.cpp
    render/DigestTests.cpp
    render/commandline/ArgumentsTests.cpp
    render/commandline/ManifestTests.cpp
    render/batch/BatchTests.cpp
    render/chain/BackgroundOutputTests.cpp
    render/chain/DeliveryTests.cpp
    render/chain/DiskTests.cpp
    render/chain/LossyDeliveryTests.cpp
    render/chain/ProvenanceTests.cpp
    render/chain/ReadBackTests.cpp
    render/chain/RenderTests.cpp
    render/loudness/LevelTests.cpp
    render/loudness/TargetTests.cpp
    render/loudness/TruePeakTests.cpp
    render/wordlength/ShapedDitherTests.cpp
    render/wordlength/WordLengthTests.cpp
    render/files/CarriedMetadataTests.cpp
    render/files/CdImageTests.cpp
    render/files/DescriptorsTests.cpp
    render/files/FlacMetadataTests.cpp
    render/files/FormatTests.cpp
    render/files/HeaderTests.cpp
    render/files/HostileFileTests.cpp
    render/files/LoudnessTagsTests.cpp
    render/files/PlacementTests.cpp
    render/rate/DeliveredRateTests.cpp
    render/rate/RateConverterTests.cpp
    render/rate/RateStageTests.cpp)
korvanell_link_shared_code(korvanell_render_tests)
# The measurement tool's spectra and weightings measure the dither's noise.
target_link_libraries(korvanell_render_tests PRIVATE korvanell_render_lib korvanell_measure_lib GTest::gtest)
# The tests sit in render/ by the renderer's rooms; their fixtures are included from
# here ("render/RenderFixture.h"), as the plug-in's tests include the ones they share.
target_include_directories(korvanell_render_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_compile_definitions(korvanell_render_tests PRIVATE
    KORVANELL_RENDER_PROGRAM="${korvanell_render_program}"
    KORVANELL_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    KORVANELL_VERSION="${PROJECT_VERSION}")
add_dependencies(korvanell_render_tests korvanell-render)
gtest_discover_tests(korvanell_render_tests DISCOVERY_TIMEOUT 60 PROPERTIES ${korvanell_test_properties})

# The same render on this CPU and, under qemu, on x86-64s without AVX-512 and without AVX
# must write identical files; and the ARM64 renderer the same file as the x86-64 one,
# which the test stage builds first (KORVANELL_REFERENCE_RENDER).
set(same_bits_script ${CMAKE_CURRENT_SOURCE_DIR}/render/same-bits-render-test.sh)
if(CMAKE_SYSTEM_PROCESSOR STREQUAL "x86_64" AND NOT CMAKE_CROSSCOMPILING AND NOT CMAKE_CXX_FLAGS MATCHES "-fsanitize")
    add_test(NAME SameBits.RenderedFilesOnOtherCpus
             COMMAND bash ${same_bits_script} $<TARGET_FILE:korvanell-render> $<TARGET_FILE:korvanell-render>
                     qemu-x86_64-static Haswell Nehalem)
elseif(CMAKE_SYSTEM_PROCESSOR STREQUAL "aarch64" AND CMAKE_CROSSCOMPILING)
    set(KORVANELL_REFERENCE_RENDER "${PROJECT_SOURCE_DIR}/build/release/tools/render/korvanell-render"
        CACHE FILEPATH "The x86-64 korvanell-render whose files the ARM64 one must write byte for byte")
    add_test(NAME SameBits.RenderedFilesOnArm64
             COMMAND bash ${same_bits_script} ${KORVANELL_REFERENCE_RENDER} $<TARGET_FILE:korvanell-render>
                     ${CMAKE_CROSSCOMPILING_EMULATOR} cortex-a72 cortex-a76)
endif()

# A catalogue rendered one row per job under GNU parallel, interrupted and resumed, must
# match one process's render bit for bit.
if(NOT CMAKE_CROSSCOMPILING)
    add_test(NAME Render.CatalogueUnderParallel
             COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/render/catalogue-render-test.sh $<TARGET_FILE:korvanell-render>)
    # The same recipe across machines: an ssh server of the test's own on a loopback
    # port, two logins, files sent and returned. Skipped where sshd or parallel is missing.
    add_test(NAME Render.CatalogueOverSsh
             COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/render/catalogue-ssh-test.sh $<TARGET_FILE:korvanell-render>)
    set_tests_properties(Render.CatalogueOverSsh PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300)
endif()
