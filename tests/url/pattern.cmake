# URL Pattern: unit tests, the access policy's page URL pattern, and the web-platform-tests
# conformance data (read from QUORVANE_WPT_DIR at test time).
quorvane_unit_test(url_pattern_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/pattern_conformance_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pattern_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/page_pattern_test.cpp
  LIBS quorvane_url nlohmann_json::nlohmann_json)
