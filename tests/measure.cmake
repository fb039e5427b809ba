# The measurement tool's tests drive the same library as korvanell-measure, from tools/measure.
add_executable(korvanell_measure_tests TestMain.cpp MeasureTests.cpp)
korvanell_link_shared_code(korvanell_measure_tests)
target_link_libraries(korvanell_measure_tests PRIVATE korvanell_measure_lib GTest::gtest)
gtest_discover_tests(korvanell_measure_tests DISCOVERY_TIMEOUT 60 PROPERTIES ${korvanell_test_properties})
