# The dial-up layer: the layer over its fake backend and the always-connected
# entry, and the NetworkManager backend against a stand-in nmcli script.
zylo_test(dialup_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/dialup_test.cc ${CMAKE_CURRENT_LIST_DIR}/nmcli_backend_test.cc
  LIBS platform_services scratch_dir)
