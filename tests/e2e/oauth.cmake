# Native sign-in end to end (test_oauth.py): the real program, installed into a prefix inside
# the sandbox so that the desktop's URL handler (`gio open`) finds its .desktop entry.
if(TARGET quorvane-shell)
  if(COMMAND quorvane_e2e_test)
    quorvane_e2e_test(oauth test_oauth.py SHELL)
  else()
    add_test(NAME e2e.oauth
             COMMAND ${QUORVANE_E2E_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/test_oauth.py
                     --origin ${QUORVANE_SERVICE_ORIGIN} --shell $<TARGET_FILE:quorvane-shell>
                     --artifacts ${CMAKE_CURRENT_BINARY_DIR}/artifacts/oauth)
    set_tests_properties(e2e.oauth PROPERTIES LABELS e2e TIMEOUT 300)
  endif()
  set_property(TEST e2e.oauth APPEND PROPERTY ENVIRONMENT
               "QUORVANE_E2E_BUILD_DIR=${CMAKE_BINARY_DIR}"
               "QUORVANE_APP_IDENTIFIER=${QUORVANE_APP_IDENTIFIER}")
endif()
