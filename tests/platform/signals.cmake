zylo_test(platform_signals_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/termination_signals_test.cc LIBS platform_core Qt6::Core)
