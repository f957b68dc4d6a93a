# Unit and end-to-end tests: GoogleTest binaries whose tests CTest runs one process each, so
# every test starts with a fresh host (one registry view, one clock) and its own machine folder.
set(QX_TEST_TIMEOUT 120 CACHE STRING "Per-test time limit in seconds")

function(qx_unit_test target)
    add_executable(${target} ${ARGN})
    target_link_libraries(${target} PRIVATE qx_warnings qx_include qxhost qx_testsupport
                                            GTest::gtest GTest::gmock)
    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST
        PROPERTIES TIMEOUT ${QX_TEST_TIMEOUT}
                   # The built package lies in its "package" folder, for tests that load it.
                   ENVIRONMENT "QX_BUILD_DIR=${CMAKE_BINARY_DIR}")
endfunction()
