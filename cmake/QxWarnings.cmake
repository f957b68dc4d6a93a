# Warnings as errors for our own code; the sanitizer build adds ASan and UBSan with recovery off
# so that any report fails the test that caused it.

add_library(qx_warnings INTERFACE)
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    target_compile_options(qx_warnings INTERFACE -Wall -Wextra -Werror
        -Wno-unused-parameter -Wno-missing-field-initializers)
endif()

if(QX_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all
                        -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=all)
endif()

if(NOT QX_WINDOWS_BUILD AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # Modules must really unload so that a reload starts with fresh globals.
    add_compile_options(-fno-gnu-unique)
endif()
