# The WebView2 web view and the WinRT toasts of the Windows backend (Windows builds only).
#
#   quorvane_webview2_glue  the main window's handlers at the web view's events, the loader and
#                           the missing-runtime message, the toast facility: what the tests
#                           drive with stand-ins for the SDK's objects.
#   quorvane_webview2       the main window on WebView2 and the page bridge, behind the Windows
#                           application's web-view seam (defined once that backend is).
#
# The SDKs come from scripts/windows/restore-sdks.sh (the Windows set-up runs it), into
# build/windows-sdks; nothing of them is in the repository. WebView2Loader.dll ships beside the
# program: QUORVANE_WINDOWS_RUNTIME_FILES lists every file the program needs beside it, for the
# build folder and for the installer.
include(${CMAKE_CURRENT_LIST_DIR}/logic.cmake)

if(NOT TARGET quorvane_webview2_glue)
  set(QUORVANE_WINDOWS_SDKS "${PROJECT_SOURCE_DIR}/build/windows-sdks/packages" CACHE PATH
      "Folder of the restored Windows SDK packages (scripts/windows/restore-sdks.sh)")
  # The pinned version, read from the project file that restores it.
  file(READ ${PROJECT_SOURCE_DIR}/scripts/windows/sdks.csproj sdks_project)
  string(REGEX MATCH "Include=\"Microsoft.Web.WebView2\" Version=\"\\[([0-9.]+)\\]\"" _ "${sdks_project}")
  set(webview2_version ${CMAKE_MATCH_1})
  set(webview2_dir ${QUORVANE_WINDOWS_SDKS}/microsoft.web.webview2/${webview2_version})
  string(REGEX MATCH "Include=\"Microsoft.Windows.SDK.CPP\" Version=\"\\[(10\\.0\\.[0-9]+)\\.([0-9]+)\\]\"" _ "${sdks_project}")
  # The Windows SDK's headers (the WinRT ABI headers are in its winrt folder), for the check of
  # the toast facility's own declarations.
  set(QUORVANE_WINDOWS_SDK_WINRT_DIR
      ${QUORVANE_WINDOWS_SDKS}/microsoft.windows.sdk.cpp/${CMAKE_MATCH_1}.${CMAKE_MATCH_2}/c/Include/${CMAKE_MATCH_1}.0/winrt
      CACHE INTERNAL "The Windows SDK's WinRT headers")
  if(NOT EXISTS ${webview2_dir}/build/native/include/WebView2.h)
    message(FATAL_ERROR "The WebView2 SDK ${webview2_version} is not restored: run scripts/windows/restore-sdks.sh")
  endif()

  # WebView2.h names "EventToken.h"; MinGW's header is eventtoken.h, and Linux file names have case.
  set(shim_dir ${CMAKE_CURRENT_BINARY_DIR}/webview2-shim)
  file(WRITE ${shim_dir}/EventToken.h "#include <eventtoken.h>\n")

  set(dir ${CMAKE_CURRENT_LIST_DIR})
  add_library(quorvane_webview2_glue STATIC
    ${dir}/webview2_com.cpp ${dir}/webview2_events.cpp ${dir}/webview2_loader.cpp ${dir}/notifications.cpp
    ${dir}/toast_activator.cpp)
  # The browser window's keys, zoom and context menu.
  target_sources(quorvane_webview2_glue PRIVATE ${dir}/webview2_controls.cpp)
  target_include_directories(quorvane_webview2_glue PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_include_directories(quorvane_webview2_glue SYSTEM PUBLIC ${shim_dir} ${webview2_dir}/build/native/include)
  target_compile_definitions(quorvane_webview2_glue PUBLIC UNICODE _UNICODE)
  target_link_libraries(quorvane_webview2_glue
    PUBLIC quorvane_windows_logic quorvane_windows_text quorvane_platform quorvane_url nlohmann_json::nlohmann_json
           ole32 shell32 shlwapi user32 uuid runtimeobject
    PRIVATE quorvane_warnings)

  # Beside the program: the loader of the WebView2 runtime (the static loader does not link with
  # MinGW: it needs the MSVC runtime's security cookie, control-flow guard and thread-safe
  # statics).
  set(QUORVANE_WINDOWS_RUNTIME_FILES ${webview2_dir}/runtimes/win-x64/native/WebView2Loader.dll
      CACHE INTERNAL "Files the Windows program needs in its own folder")
  file(COPY ${QUORVANE_WINDOWS_RUNTIME_FILES} DESTINATION ${PROJECT_BINARY_DIR})
endif()

if(NOT TARGET quorvane_webview2 AND TARGET quorvane_windows_backend)
  add_library(quorvane_webview2 STATIC
    ${CMAKE_CURRENT_LIST_DIR}/webview2_backend.cpp ${CMAKE_CURRENT_LIST_DIR}/webview2_window.cpp)
  target_link_libraries(quorvane_webview2 PUBLIC quorvane_webview2_glue quorvane_windows_backend bcrypt
                        PRIVATE quorvane_warnings)
endif()
