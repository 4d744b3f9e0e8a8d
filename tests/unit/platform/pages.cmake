# The portable rules of the main window's page, built and run by every build: the built-in
# pages' answers and headers, going back to the startup page when the page is lost, when a
# download may ask where to save it, and the download's file name.
if(NOT TARGET platform_page_tests)
  quorvane_unit_test(platform_page_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/builtin_pages_test.cpp ${CMAKE_CURRENT_LIST_DIR}/download_gate_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/file_names_test.cpp ${CMAKE_CURRENT_LIST_DIR}/page_recovery_test.cpp
    LIBS quorvane_platform quorvane_platform_page PROPERTIES TIMEOUT 60)
endif()
