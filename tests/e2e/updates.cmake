# Self-update end to end (test_updates.py). The test makes an update key pair at run time and
# builds a second copy of the program with its public key under updates-keyed/ here; on later
# runs only the files that hold the key are rebuilt.
if(TARGET quorvane-shell)
  add_test(NAME e2e.updates
           COMMAND ${QUORVANE_E2E_PYTHON} ${e2e_dir}/test_updates.py ${e2e_common}
                   --artifacts ${e2e_artifacts}/updates --shell $<TARGET_FILE:quorvane-shell>
                   --keyed-root ${CMAKE_CURRENT_BINARY_DIR}/updates-keyed)
  set_tests_properties(e2e.updates PROPERTIES LABELS e2e TIMEOUT 900)
endif()
