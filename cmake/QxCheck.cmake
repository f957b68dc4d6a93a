# Programs of our own table-driven runner (host/testsupport/qxcheck.h), built by both builds: the
# hosted build runs them under CTest against our host; the Windows build makes them PE programs
# in wine/, which the Wine stage (.ci/wine) runs against Wine.
#
# qx_check_program(target SOURCES ... [LIBS ...] [HOSTED_LIBS ...])
set(QX_CHECK_DIR ${CMAKE_SOURCE_DIR}/host/testsupport)
set(QX_WINE_DIR ${CMAKE_BINARY_DIR}/wine)

if(QX_WINDOWS_BUILD)
    add_library(qxcheck STATIC ${QX_CHECK_DIR}/qxcheck.cpp)
    target_include_directories(qxcheck PUBLIC ${QX_CHECK_DIR})
    target_link_libraries(qxcheck PRIVATE qx_warnings)
endif()

function(qx_check_program target)
    cmake_parse_arguments(P "" "" "SOURCES;LIBS;HOSTED_LIBS" ${ARGN})
    add_executable(${target} ${P_SOURCES} ${QX_CHECK_DIR}/qxcheck_main.cpp)
    target_link_libraries(${target} PRIVATE qxcheck qx_warnings qx_include ${P_LIBS})
    if(QX_WINDOWS_BUILD)
        target_link_options(${target} PRIVATE -static -static-libgcc -static-libstdc++)
        set_target_properties(${target} PROPERTIES SUFFIX ".exe"
            RUNTIME_OUTPUT_DIRECTORY ${QX_WINE_DIR})
    else()
        target_link_libraries(${target} PRIVATE qxhost ${P_HOSTED_LIBS})
    endif()
endfunction()

# qx_check_test(name target [ENV VAR=VALUE ...]): one hosted CTest run of a check program.
function(qx_check_test name target)
    cmake_parse_arguments(T "" "" "ENV" ${ARGN})
    if(NOT QX_WINDOWS_BUILD)
        add_test(NAME ${name} COMMAND ${target})
        set_tests_properties(${name} PROPERTIES TIMEOUT ${QX_TEST_TIMEOUT}
            ENVIRONMENT "QX_BUILD_DIR=${CMAKE_BINARY_DIR};${T_ENV}")
    endif()
endfunction()
