# Registry (advapi32) over the machine's hive, and the version and computer-name queries.
target_sources(qxhost PRIVATE
    ${CMAKE_CURRENT_SOURCE_DIR}/registry.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/registry_hive.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/sysinfo.cpp)

if(NOT QX_WINDOWS_BUILD)
    qx_unit_test(registry_tests
        ${CMAKE_CURRENT_SOURCE_DIR}/tests/registry_api_test.cpp
        ${CMAKE_CURRENT_SOURCE_DIR}/tests/registry_file_test.cpp
        ${CMAKE_CURRENT_SOURCE_DIR}/tests/sysinfo_test.cpp)
    target_include_directories(registry_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
endif()
