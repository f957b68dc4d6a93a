# user32: windows, messages, timers, dialogs, menus, message boxes; and the machine's desktop.
target_sources(qxhost PRIVATE
    ${CMAKE_CURRENT_SOURCE_DIR}/window.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/message.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/timer.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/dialog.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/menu.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/msgbox.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/user_misc.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/../machine/desktop.cpp)

if(NOT QX_WINDOWS_BUILD)
    qx_unit_test(user_tests
        ${CMAKE_CURRENT_SOURCE_DIR}/tests/user_window_test.cpp
        ${CMAKE_CURRENT_SOURCE_DIR}/tests/user_dialog_test.cpp
        ${CMAKE_CURRENT_SOURCE_DIR}/tests/user_menu_test.cpp)
    target_include_directories(user_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
endif()

if(NOT QX_WINDOWS_BUILD)
    qx_unit_test(desktop_tests ${CMAKE_CURRENT_SOURCE_DIR}/../machine/tests/desktop_test.cpp)
    target_include_directories(desktop_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
endif()
