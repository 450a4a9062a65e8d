# Test support libraries shared by the suites of several folders.
add_library(scripted_modem STATIC ${CMAKE_CURRENT_LIST_DIR}/scripted_modem.cc)
target_include_directories(scripted_modem PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(scripted_modem PUBLIC platform_core Threads::Threads)

# A scratch folder per test, removed afterwards (also used by benchmarks, so
# it does not depend on GoogleTest).
add_library(scratch_dir STATIC ${CMAKE_CURRENT_LIST_DIR}/scratch_dir.cc)
target_include_directories(scratch_dir PUBLIC ${CMAKE_SOURCE_DIR})

# Runs a tool of the build (found through ZYLO_BINARY_DIR) and captures it.
add_library(built_tool STATIC ${CMAKE_CURRENT_LIST_DIR}/built_tool.cc)
target_include_directories(built_tool PUBLIC ${CMAKE_SOURCE_DIR})
