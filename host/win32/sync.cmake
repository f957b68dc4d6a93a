# Handles, synchronisation objects, threads and time of kernel32, on the machine's scheduler.
target_sources(qxhost PRIVATE
    ${CMAKE_CURRENT_SOURCE_DIR}/handles.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/sync.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/thread.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/time.cpp)

qx_unit_test(sync_tests ${CMAKE_CURRENT_SOURCE_DIR}/tests/sync_test.cpp)
