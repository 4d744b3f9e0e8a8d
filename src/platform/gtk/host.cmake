# The GLib/GIO part of the Linux backend (application, instance lock, event loop, bridge
# protocol, built-in page replies, module loading): no GTK, no WebKit, so the sanitizer presets
# that build no toolkit can still build and test it.
if(NOT TARGET quorvane_gtk_host)
  if(NOT TARGET quorvane_gio_facilities)
    include(${CMAKE_CURRENT_LIST_DIR}/facilities.cmake)
  endif()
  include(GNUInstallDirs)
  # Where an installed program finds its modules, relative to its own directory.
  set(QUORVANE_MODULE_DIR "${CMAKE_INSTALL_LIBDIR}/quorvane-shell")
  file(RELATIVE_PATH quorvane_module_reldir "${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}"
       "${CMAKE_INSTALL_PREFIX}/${QUORVANE_MODULE_DIR}")
  set(host_dir ${CMAKE_CURRENT_LIST_DIR})
  # What the program itself links (GLib/GIO and the C++ runtime only): the instance lock and
  # the hand-over of a later launch, and where the program's modules are.
  add_library(quorvane_gtk_launch STATIC
    ${host_dir}/instance_lock.cpp ${host_dir}/module_paths.cpp ${host_dir}/process.cpp)
  target_include_directories(quorvane_gtk_launch PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_compile_definitions(quorvane_gtk_launch PRIVATE QUORVANE_MODULE_RELDIR="${quorvane_module_reldir}")
  target_link_libraries(quorvane_gtk_launch PUBLIC quorvane_platform_forwarding PkgConfig::GIO
                        PRIVATE quorvane_warnings)
  # The bridge's request and reply texts, toolkit-free (also built into their fuzz target).
  add_library(quorvane_gtk_bridge_message STATIC ${host_dir}/bridge_message.cpp)
  target_include_directories(quorvane_gtk_bridge_message PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(quorvane_gtk_bridge_message PUBLIC nlohmann_json::nlohmann_json PRIVATE quorvane_warnings)
  add_library(quorvane_gtk_host STATIC
    ${host_dir}/application.cpp ${host_dir}/bridge.cpp ${host_dir}/builder.cpp
    ${host_dir}/languages.cpp ${host_dir}/module_loader.cpp ${host_dir}/updater.cpp
    ${host_dir}/diagnose_probes.cpp ${host_dir}/gl_renderer.cpp ${host_dir}/pages.cpp)
  target_include_directories(quorvane_gtk_host PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_compile_definitions(quorvane_gtk_host PRIVATE QUORVANE_APP_IDENTIFIER="${QUORVANE_APP_IDENTIFIER}")
  target_link_libraries(quorvane_gtk_host
    PUBLIC quorvane_gtk_launch quorvane_gtk_bridge_message quorvane_platform quorvane_url quorvane_gio_facilities
           nlohmann_json::nlohmann_json PkgConfig::GIO ${CMAKE_DL_LIBS}
    PRIVATE quorvane_warnings)
endif()
