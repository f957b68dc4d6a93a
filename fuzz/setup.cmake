# The package's setup information file into the machine's setup.
qx_fuzz_target(inf SOURCES inf_fuzz.cpp LIBS qxhost)
target_include_directories(fuzz_inf PRIVATE ${CMAKE_SOURCE_DIR}/host/pnp)
target_compile_options(fuzz_inf PRIVATE -fsanitize=address,undefined)
target_link_options(fuzz_inf PRIVATE -fsanitize=address,undefined)
