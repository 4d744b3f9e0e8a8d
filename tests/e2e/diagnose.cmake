# The diagnostics report (test_diagnose.py) on a desktop where the URL scheme belongs to another
# entry, no notification server runs and the service is down, beside a running copy.
if(TARGET quorvane-shell)
  quorvane_e2e_test(diagnose test_diagnose.py SHELL)
endif()
