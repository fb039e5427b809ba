# The renderer's tests drive the same library as korvanell-render, from tools/render.
add_executable(korvanell_render_tests TestMain.cpp RenderTests.cpp)
korvanell_link_shared_code(korvanell_render_tests)
target_link_libraries(korvanell_render_tests PRIVATE korvanell_render_lib GTest::gtest)
gtest_discover_tests(korvanell_render_tests DISCOVERY_TIMEOUT 60 PROPERTIES ${korvanell_test_properties})
