# The package's setup information file into the machine's setup.
qx_fuzz_target(inf SANITIZED SOURCES inf_fuzz.cpp LIBS qxhost)
target_include_directories(fuzz_inf PRIVATE ${CMAKE_SOURCE_DIR}/host/pnp)
