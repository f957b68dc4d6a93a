# The registry utility's command lines, over an installed adapter with the scripted driver.
qx_fuzz_target(regcfg SOURCES regcfg_fuzz.cpp
    ${CMAKE_SOURCE_DIR}/host/testsupport/scripted_endpoint.cpp LIBS qxregcfg qxhost)
target_include_directories(fuzz_regcfg PRIVATE ${CMAKE_SOURCE_DIR}/host/testsupport)
target_compile_options(fuzz_regcfg PRIVATE -fsanitize=address,undefined)
target_link_options(fuzz_regcfg PRIVATE -fsanitize=address,undefined)
