# Module resources (FindResourceA and friends, icons from icon groups) and version blocks.
target_sources(qxhost PRIVATE
    ${CMAKE_CURRENT_SOURCE_DIR}/resource.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/version.cpp)

# A module with resources of every kind the host reads, and two that differ only in version.
set(_qxr_dir ${CMAKE_CURRENT_BINARY_DIR}/resmodules)
set(_qxr_icon ${CMAKE_CURRENT_BINARY_DIR}/resicons/qxr_test.ico)
add_custom_command(OUTPUT ${_qxr_icon}
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/tests/resource_icon.py ${_qxr_icon}
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/resource_icon.py)
function(_qxr_module target file)
    qx_module(${target} FILE ${file} SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/resource_module.cpp)
    qx_resources(${target} tests/resource_module.rc INCLUDES ${CMAKE_CURRENT_BINARY_DIR}/resicons
        DEPENDS ${_qxr_icon} ${ARGN})
    set_target_properties(${target} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${_qxr_dir})
endfunction()
_qxr_module(qxr_full qxrfull.dll)
_qxr_module(qxr_bare qxrbare.dll DEFINES QXR_BARE)

qx_unit_test(qxhost_resource_tests
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/resource_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/resource_version_test.cpp)
target_compile_definitions(qxhost_resource_tests PRIVATE QXR_MODULE_DIR="${_qxr_dir}")
add_dependencies(qxhost_resource_tests qxr_full qxr_bare)
