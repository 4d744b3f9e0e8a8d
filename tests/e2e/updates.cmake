# Self-update end to end (test_updates.py). The test makes an update key pair at run time and
# builds a second copy of the program with its public key under QUORVANE_E2E_KEYED_ROOT; on later
# runs only the files that hold the key are rebuilt. The presets point every build tree at one
# root, so the sanitizer run reuses the release run's keyed builds.
set(QUORVANE_E2E_KEYED_ROOT "${CMAKE_CURRENT_BINARY_DIR}/updates-keyed" CACHE PATH
    "where the update tests build the program with a key made at test time")
if(TARGET quorvane-shell)
  add_test(NAME e2e.updates
           COMMAND ${QUORVANE_E2E_PYTHON} ${e2e_dir}/test_updates.py ${e2e_common}
                   --artifacts ${e2e_artifacts}/updates --shell $<TARGET_FILE:quorvane-shell>
                   --keyed-root ${QUORVANE_E2E_KEYED_ROOT})
  set_tests_properties(e2e.updates PROPERTIES LABELS e2e TIMEOUT 900)
endif()
