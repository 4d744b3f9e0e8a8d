# The GIO-only facilities of the Linux backend: desktop notifications over D-Bus, the opener,
# and the activation-token hand-over (deep links from the command line are every backend's,
# in src/platform). They live in the part
# of the program that decides uniqueness before the web engine is loaded, so this library links
# GLib/GIO and never GTK or WebKit.
if(NOT TARGET quorvane_gio_facilities)
  add_library(quorvane_gio_facilities STATIC
    ${CMAKE_CURRENT_LIST_DIR}/activation.cpp
    ${CMAKE_CURRENT_LIST_DIR}/notifications.cpp
    ${CMAKE_CURRENT_LIST_DIR}/opener.cpp)
  target_include_directories(quorvane_gio_facilities PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(quorvane_gio_facilities
    PUBLIC quorvane_platform quorvane_url nlohmann_json::nlohmann_json
    PRIVATE PkgConfig::GIO quorvane_warnings)
endif()
