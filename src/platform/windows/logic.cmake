# The Windows backend's rules that need no SDK: the built-in page answers, the main window's
# decisions at the web view's events, the bridge's formats and dispatch, the instance pipe's
# message, the toast's content and the missing-runtime message. Plain C++, so it is built (and tested) on Linux as well as for
# Windows; the WebView2 and WinRT glue on top of it is built for Windows only.
if(NOT TARGET quorvane_windows_logic)
  set(dir ${CMAKE_CURRENT_LIST_DIR})
  add_library(quorvane_windows_logic STATIC
    ${dir}/bridge.cpp ${dir}/instance_message.cpp ${dir}/missing_runtime.cpp ${dir}/pages.cpp
    ${dir}/toast_content.cpp ${dir}/window_rules.cpp)
  target_include_directories(quorvane_windows_logic PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(quorvane_windows_logic
    PUBLIC quorvane_platform quorvane_platform_page quorvane_url nlohmann_json::nlohmann_json
    PRIVATE quorvane_warnings)
  # The browser window's keys and context menu as the engine names them.
  target_sources(quorvane_windows_logic PRIVATE ${dir}/window_controls_logic.cpp)
  target_link_libraries(quorvane_windows_logic PUBLIC quorvane_platform_window quorvane_platform_document)
endif()
