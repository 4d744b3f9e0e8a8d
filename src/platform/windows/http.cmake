# The HTTPS client of the self-update exchanges on Windows: WinHTTP, behind src/http/client.hpp.
add_library(quorvane_http STATIC ${CMAKE_CURRENT_LIST_DIR}/winhttp_client.cpp)
target_include_directories(quorvane_http PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(quorvane_http PRIVATE winhttp quorvane_windows_text quorvane_warnings)
