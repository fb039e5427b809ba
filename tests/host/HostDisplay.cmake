# The editor tests need a display: ctest starts a headless X server for them, as the
# fixture HostDisplay, on display :97.
add_test(NAME HostDisplay.Start COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/xvfb.sh start 97)
add_test(NAME HostDisplay.Stop COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/xvfb.sh stop 97)
set_tests_properties(HostDisplay.Start PROPERTIES FIXTURES_SETUP HostDisplay)
set_tests_properties(HostDisplay.Stop PROPERTIES FIXTURES_CLEANUP HostDisplay)
