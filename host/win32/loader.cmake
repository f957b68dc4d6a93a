# Modules and the loader, Windows paths, the wrapped C runtime.
target_sources(qxhost PRIVATE
    ${CMAKE_CURRENT_SOURCE_DIR}/loader.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/paths.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/crt_files.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/crt_time.cpp)

# Test modules go through the real module machinery, but land beside the tests, not in the
# package.
set(_qxt_dir ${CMAKE_CURRENT_BINARY_DIR}/testmodules)
set(_qxt_src ${CMAKE_CURRENT_SOURCE_DIR}/tests/modules)
function(_qxt_module target file table name)
    qx_module(${target} FILE ${file} EXPORTS tests/modules/${table}
        SOURCES ${_qxt_src}/counter.cpp)
    target_compile_definitions(${target} PRIVATE QXT_NAME="${name}" ${ARGN})
    set_target_properties(${target} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${_qxt_dir})
endfunction()
_qxt_module(qxt_count QxtCount.dll counter.txt count)
_qxt_module(qxt_fail qxtfail.dll fail.txt fail QXT_FAIL_ATTACH)
_qxt_module(qxt_plain qxtplain.cpl plain.txt plain QXT_NO_DLLMAIN QXT_WITH_FILES)

qx_unit_test(qxhost_loader_tests
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/loader_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/loader_test_support.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/paths_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/crt_test.cpp)
# The test modules find the test program's trace function through GetProcAddress.
set_target_properties(qxhost_loader_tests PROPERTIES ENABLE_EXPORTS ON)
target_compile_definitions(qxhost_loader_tests PRIVATE QXT_MODULE_DIR="${_qxt_dir}"
    QXT_PACKAGE_DIR="${QX_OUT_DIR}")
add_dependencies(qxhost_loader_tests qxt_count qxt_fail qxt_plain)

# The build-time export check must catch a table entry the module does not export.
add_test(NAME loader_export_check_catches_unexported
    COMMAND ${Python3_EXECUTABLE} ${QX_GEN_EXPORTS} --check ${_qxt_src}/missing.txt
            $<TARGET_FILE:qxt_count> ${CMAKE_NM})
set_tests_properties(loader_export_check_catches_unexported PROPERTIES
    PASS_REGULAR_EXPRESSION "not exported: CounterHidden" TIMEOUT ${QX_TEST_TIMEOUT})
