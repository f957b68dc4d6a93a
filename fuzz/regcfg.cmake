# The registry utility's command lines, over an installed adapter with the scripted driver.
qx_fuzz_target(regcfg SANITIZED SCRIPTED_DRIVER SOURCES regcfg_fuzz.cpp LIBS qxregcfg qxhost)
