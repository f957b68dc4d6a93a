# Unit and end-to-end tests: GoogleTest binaries whose tests CTest runs one process each, so
# every test starts with a fresh host (one registry view, one clock) and its own machine folder.
# CI also runs each program whole (.ci/whole, with the environment given here): a test must pass
# after any other in one process too, its fixture starting from the state a new process has.
set(QX_TEST_TIMEOUT 120 CACHE STRING "Per-test time limit in seconds")

# Each test is labelled with the top folder it lives in (api, qx_ndis, tests, host, sim, ...), so
# that a stage can pick the tests of a few subsystems: ctest -L '^(api|qx_ndis|tests)$'.
function(qx_test_label out)
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
    string(REGEX REPLACE "/.*" "" top "${rel}")
    set(${out} ${top} PARENT_SCOPE)
endfunction()

function(qx_unit_test target)
    add_executable(${target} ${ARGN})
    target_link_libraries(${target} PRIVATE qx_warnings qx_include qxhost qx_testsupport
                                            GTest::gtest GTest::gmock)
    qx_test_label(label)
    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST
        PROPERTIES TIMEOUT ${QX_TEST_TIMEOUT} LABELS ${label}
                   # The built package lies in its "package" folder, for tests that load it.
                   ENVIRONMENT "QX_BUILD_DIR=${CMAKE_BINARY_DIR}")
endfunction()

# The whole of a test program again with the threads interleaved from two seeds, and on real
# time. Real-time runs go alone, so that a loaded machine does not stretch their timings.
function(qx_test_in_scheduler_modes target)
    foreach(mode seeded:7 seeded:1234 live)
        string(REPLACE ":" "_" suffix ${mode})
        add_test(NAME ${target}_${suffix} COMMAND ${target})
        qx_test_label(label)
        set_tests_properties(${target}_${suffix} PROPERTIES ENVIRONMENT "QX_SCHED=${mode}"
                                                             TIMEOUT ${QX_TEST_TIMEOUT}
                                                             LABELS ${label})
        if(mode STREQUAL "live")
            set_tests_properties(${target}_${suffix} PROPERTIES RUN_SERIAL TRUE)
        endif()
    endforeach()
endfunction()
