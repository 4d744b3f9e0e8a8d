# Run by `cmake --install`: writes <identifier>.desktop with the installed program's path.
# In: QUORVANE_APP_IDENTIFIER, quorvane_program, quorvane_entry_dir (without the DESTDIR
# staging root), quorvane_entry_template.

# freedesktop.org desktop entries, "The Exec key": an argument with reserved characters goes in
# double quotes; the four that would need escaping inside them are refused.
if(quorvane_program MATCHES "[\"`$\\\\]")
  message(FATAL_ERROR "cannot name '${quorvane_program}' on an Exec line")
elseif(quorvane_program MATCHES "[ \t\n'><~|&;*?#()]")
  set(QUORVANE_EXEC "\"${quorvane_program}\"")
else()
  set(QUORVANE_EXEC "${quorvane_program}")
endif()
set(entry "${quorvane_entry_dir}/${QUORVANE_APP_IDENTIFIER}.desktop")
message(STATUS "Installing: $ENV{DESTDIR}${entry}")
configure_file("${quorvane_entry_template}" "$ENV{DESTDIR}${entry}" @ONLY)
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${entry}")  # as CMake's own entries: without DESTDIR

# The desktop finds a scheme's handler through the directory's MIME cache; package managers
# refresh it by trigger, a direct install does it here. A staged (DESTDIR) install leaves it
# to whoever deploys the files.
if("$ENV{DESTDIR}" STREQUAL "")
  find_program(quorvane_update_desktop_database update-desktop-database)
  if(quorvane_update_desktop_database)
    execute_process(COMMAND "${quorvane_update_desktop_database}" "${quorvane_entry_dir}"
                    RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(WARNING "update-desktop-database ${quorvane_entry_dir} failed; the URL scheme "
                      "may not reach the shell until the MIME cache is rebuilt")
    endif()
  else()
    message(STATUS "update-desktop-database not found; rebuild the MIME cache of "
                   "${quorvane_entry_dir} for the URL scheme to reach the shell")
  endif()
endif()
