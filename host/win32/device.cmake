# Devices: endpoints registered by name, DOS device names, CreateFileA and DeviceIoControl.
target_sources(qxhost PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/device.cpp)

if(NOT QX_WINDOWS_BUILD)
    qx_unit_test(device_tests ${CMAKE_CURRENT_SOURCE_DIR}/tests/device_api_test.cpp)
    target_include_directories(device_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
endif()
