# The applet's model: the installer's import key into the profile store, and the driver's
# answers into the status monitor over the scripted driver.
qx_fuzz_target(applet_import SANITIZED SOURCES applet_import_fuzz.cpp LIBS applet_model qxhost)

qx_fuzz_target(applet_monitor SANITIZED SCRIPTED_DRIVER
    SOURCES applet_monitor_fuzz.cpp LIBS applet_model qxhost)
