# The main window as a desktop user meets it (test_window.py): exit signals, a web process
# that dies, a dashboard that fails to load.
if(TARGET quorvane-shell)
  quorvane_e2e_test(window test_window.py SHELL)
endif()
