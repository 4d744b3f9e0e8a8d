# Run by `cmake --install --strip` (and so by CPack): removes the .comment and .note sections
# that a plain strip leaves in the ELF files installed so far, as Debian's own packaging does.
# In: QUORVANE_STRIP.
if(NOT CMAKE_INSTALL_DO_STRIP OR NOT QUORVANE_STRIP)
  return()
endif()
foreach(installed IN LISTS CMAKE_INSTALL_MANIFEST_FILES)
  set(file "$ENV{DESTDIR}${installed}")  # the manifest names files without the staging root
  if(IS_SYMLINK "${file}" OR NOT EXISTS "${file}")
    continue()
  endif()
  file(READ "${file}" magic LIMIT 4 HEX)
  if(magic STREQUAL "7f454c46")
    execute_process(COMMAND "${QUORVANE_STRIP}" --remove-section=.comment --remove-section=.note "${file}"
                    RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "${QUORVANE_STRIP} ${file} failed")
    endif()
  endif()
endforeach()
