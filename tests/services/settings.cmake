# The settings store and the protected data, with a second process on the
# same store (settings_peer).
add_executable(settings_peer ${CMAKE_CURRENT_LIST_DIR}/settings_peer.cc)
target_link_libraries(settings_peer PRIVATE platform_services)
zylo_test(services_settings_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/settings_store_test.cc ${CMAKE_CURRENT_LIST_DIR}/data_protection_test.cc
  LIBS platform_services scratch_dir Qt6::Core)
target_compile_definitions(services_settings_test PRIVATE SETTINGS_PEER="$<TARGET_FILE:settings_peer>")
add_dependencies(services_settings_test settings_peer)
