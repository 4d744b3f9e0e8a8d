# The Debian package (test_package.py): made from this build by CPack inside the sandbox,
# checked with Debian's tools, unpacked, and its program run on the sandbox's desktop.
if(TARGET quorvane-shell AND QUORVANE_PACKAGE_KIND STREQUAL "deb")
  add_test(NAME package.deb
           COMMAND ${QUORVANE_E2E_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/test_package.py
                   ${e2e_common} --artifacts ${e2e_artifacts}/package
                   --build-dir ${CMAKE_BINARY_DIR} --version ${PROJECT_VERSION})
  set_tests_properties(package.deb PROPERTIES LABELS package TIMEOUT 600)
endif()
