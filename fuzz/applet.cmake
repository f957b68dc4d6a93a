# The applet's model: the installer's import key into the profile store, and the driver's
# answers into the status monitor over the scripted driver.
qx_fuzz_target(applet_import SOURCES applet_import_fuzz.cpp LIBS applet_model qxhost)
target_compile_options(fuzz_applet_import PRIVATE -fsanitize=address,undefined)
target_link_options(fuzz_applet_import PRIVATE -fsanitize=address,undefined)

qx_fuzz_target(applet_monitor SOURCES applet_monitor_fuzz.cpp
    ${CMAKE_SOURCE_DIR}/host/testsupport/scripted_endpoint.cpp LIBS applet_model qxhost)
target_include_directories(fuzz_applet_monitor PRIVATE ${CMAKE_SOURCE_DIR}/host/testsupport)
target_compile_options(fuzz_applet_monitor PRIVATE -fsanitize=address,undefined)
target_link_options(fuzz_applet_monitor PRIVATE -fsanitize=address,undefined)
