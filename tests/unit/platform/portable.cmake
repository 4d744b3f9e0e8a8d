# What every backend shares and neither owns (src/platform/, no toolkit or SDK): the bridge's
# admission check and responders, the document and commit rules. Built and run with each
# backend's tests, on Linux and under wine.
set(portable_dir ${CMAKE_CURRENT_LIST_DIR})
quorvane_unit_test(platform_shared_tests
  SOURCES ${portable_dir}/bridge_admission_test.cpp ${portable_dir}/bridge_responders_test.cpp
          ${portable_dir}/document_rules_test.cpp
  LIBS quorvane_platform_document quorvane_core quorvane_fakes)
