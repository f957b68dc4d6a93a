# advapi32's service control manager and iphlpapi, over the machine's services and IP
# configuration.
target_sources(qxhost PRIVATE
    ${CMAKE_CURRENT_SOURCE_DIR}/svc.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/iphlp.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/debugapi.cpp)

qx_unit_test(qxhost_services_tests
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/svc_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/iphlp_test.cpp)
