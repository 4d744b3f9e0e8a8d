# The Windows forms of what the core does through POSIX on Linux, behind the same headers: the
# staged update file. Included by src/lib/CMakeLists.txt for the Windows build.
get_target_property(core_sources quorvane_core SOURCES)
list(FILTER core_sources EXCLUDE REGEX "/src/desktop_updates/staged_file\\.cpp$")
set_property(TARGET quorvane_core PROPERTY SOURCES ${core_sources}
             ${CMAKE_CURRENT_LIST_DIR}/staged_file.cpp)
target_link_libraries(quorvane_core PRIVATE quorvane_windows_text bcrypt)

if(NOT TARGET quorvane_windows_text)
  add_library(quorvane_windows_text STATIC ${CMAKE_CURRENT_LIST_DIR}/text.cpp)
  target_include_directories(quorvane_windows_text PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(quorvane_windows_text PRIVATE quorvane_warnings)
endif()

# Named threads with a chosen stack: a Win32 thread with its description set.
get_target_property(support_sources quorvane_support SOURCES)
list(FILTER support_sources EXCLUDE REGEX "thread\\.cpp$")
set_property(TARGET quorvane_support PROPERTY SOURCES ${support_sources} ${CMAKE_CURRENT_LIST_DIR}/thread.cpp)
target_link_libraries(quorvane_support PRIVATE quorvane_windows_text)
