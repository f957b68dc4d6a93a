# The controls, property sheets, GDI subset, shell, processes, help and file dialogs.
target_sources(qxhost PRIVATE
    ${CMAKE_CURRENT_SOURCE_DIR}/gdi.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/shell.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/shell_records.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/process.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/help.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/commdlg.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/controls.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/listview.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/comctl.cpp)
# The controls' window procedures sit on the window core.
if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/ui.cmake)
    target_sources(qxhost PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/controls_window.cpp
                                  ${CMAKE_CURRENT_SOURCE_DIR}/propsheet.cpp)
    if(NOT QX_WINDOWS_BUILD)
        qx_unit_test(ctl_propsheet_tests ${CMAKE_CURRENT_SOURCE_DIR}/tests/ctl_propsheet_test.cpp)
        target_include_directories(ctl_propsheet_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
        qx_unit_test(ctl_window_tests ${CMAKE_CURRENT_SOURCE_DIR}/tests/ctl_window_test.cpp)
        target_include_directories(ctl_window_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
    endif()
endif()

if(NOT QX_WINDOWS_BUILD)
    qx_unit_test(gdi_tests ${CMAKE_CURRENT_SOURCE_DIR}/tests/gdi_test.cpp)
    target_include_directories(gdi_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
    qx_unit_test(ctl_tests ${CMAKE_CURRENT_SOURCE_DIR}/tests/ctl_test.cpp)
    target_include_directories(ctl_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
    qx_unit_test(shell_tests ${CMAKE_CURRENT_SOURCE_DIR}/tests/shell_test.cpp)
    target_include_directories(shell_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
endif()
