# Package modules: libraries with an export table, and programs.
#
# An export table is a text file with one export a line: "NAME @ORDINAL" (comments start
# with '#'). From it the build writes
#   - the Windows build's .def file (LIBRARY, EXPORTS NAME @ORDINAL), and
#   - the hosted build's linker version script (only the listed names are global), plus a
#     generated source with the name/ordinal table that our GetProcAddress reads to resolve
#     an ordinal (the symbol QxHostExportTable, exported beside the listed names).
# In the hosted build a module is an ELF shared object under its Windows file name, built with
# hidden visibility: an export is declared __declspec(dllexport) as well as listed, and the
# map keeps everything else inside. The loader finds DllMain through QxHostDllMain. After each
# hosted link the module's dynamic symbols are checked against its table, so an export listed
# but not declared __declspec(dllexport) fails the build. The Windows build records each module
# with its table in qx_exports.list, where .ci/check-pe finds what to compare the PE exports
# with.

set(QX_GEN_EXPORTS ${CMAKE_CURRENT_LIST_DIR}/gen_exports.py)
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(QX_EXPORTS_LIST ${CMAKE_BINARY_DIR}/qx_exports.list)
file(WRITE ${QX_EXPORTS_LIST} "")

function(qx_export_table target table dllname)
    set(gen ${CMAKE_CURRENT_BINARY_DIR}/${target}_exports)
    add_custom_command(
        OUTPUT ${gen}.def ${gen}.map ${gen}_table.cpp
        COMMAND ${Python3_EXECUTABLE} ${QX_GEN_EXPORTS} ${table} ${dllname} ${gen}
        DEPENDS ${table} ${QX_GEN_EXPORTS}
        COMMENT "Export table of ${dllname}")
    add_custom_target(${target}_exports DEPENDS ${gen}.def ${gen}.map ${gen}_table.cpp)
    add_dependencies(${target} ${target}_exports)
    if(QX_WINDOWS_BUILD)
        target_sources(${target} PRIVATE ${gen}.def)
        # --kill-at: a dllexport-ed stdcall function leaves under its plain name only, the one
        # the table gives, not also as NAME@N.
        target_link_options(${target} PRIVATE -Wl,--enable-stdcall-fixup -Wl,--kill-at)
        file(APPEND ${QX_EXPORTS_LIST} "${dllname}\t${table}\n")
    else()
        target_sources(${target} PRIVATE ${gen}_table.cpp)
        target_link_options(${target} PRIVATE -Wl,--version-script=${gen}.map)
        set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${gen}.map)
        add_custom_command(TARGET ${target} POST_BUILD
            COMMAND ${Python3_EXECUTABLE} ${QX_GEN_EXPORTS} --check ${table}
                    $<TARGET_FILE:${target}> ${CMAKE_NM}
            VERBATIM)
    endif()
endfunction()

# Link-time wrapping of the C runtime's file and time calls for hosted package code, so that
# Windows paths land in the machine folder and time reads the machine clock.
set(QX_CRT_WRAPPED fopen freopen remove rename time localtime gmtime mktime)
function(qx_wrap_crt target)
    if(NOT QX_WINDOWS_BUILD)
        foreach(fn ${QX_CRT_WRAPPED})
            target_link_options(${target} PRIVATE -Wl,--wrap=${fn})
        endforeach()
    endif()
endfunction()

function(_qx_package_common target)
    target_link_libraries(${target} PRIVATE qx_warnings qx_include)
    if(NOT QX_WINDOWS_BUILD)
        set_target_properties(${target} PROPERTIES C_VISIBILITY_PRESET hidden
            CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
        target_link_libraries(${target} PRIVATE qxhost)
        qx_wrap_crt(${target})
    else()
        # The runtime libraries go inside the module (the threads library too: with the posix
        # thread model libstdc++ needs it), so a module imports only what Windows itself has.
        target_link_options(${target} PRIVATE -static -static-libgcc -static-libstdc++)
    endif()
endfunction()

# qx_module(target FILE name.dll EXPORTS table SOURCES ...)
function(qx_module target)
    cmake_parse_arguments(M "" "FILE;EXPORTS" "SOURCES" ${ARGN})
    add_library(${target} SHARED ${M_SOURCES})
    _qx_package_common(${target})
    get_filename_component(_ext ${M_FILE} LAST_EXT)
    get_filename_component(_base ${M_FILE} NAME_WLE)
    set_target_properties(${target} PROPERTIES PREFIX "" OUTPUT_NAME ${_base} SUFFIX ${_ext}
        LIBRARY_OUTPUT_DIRECTORY ${QX_OUT_DIR} RUNTIME_OUTPUT_DIRECTORY ${QX_OUT_DIR})
    if(QX_WINDOWS_BUILD)
        # No import library prefix games: the .def is the contract.
        set_target_properties(${target} PROPERTIES IMPORT_PREFIX "" IMPORT_SUFFIX ".lib")
    endif()
    if(M_EXPORTS)
        qx_export_table(${target} ${CMAKE_CURRENT_SOURCE_DIR}/${M_EXPORTS} ${M_FILE})
    endif()
endfunction()

# qx_program(target FILE name.exe [GUI] SOURCES ...): GUI programs start in WinMain.
function(qx_program target)
    cmake_parse_arguments(M "GUI" "FILE" "SOURCES" ${ARGN})
    add_executable(${target} ${M_SOURCES})
    _qx_package_common(${target})
    if(M_GUI)
        if(QX_WINDOWS_BUILD)
            target_link_options(${target} PRIVATE -mwindows)
        else()
            target_link_libraries(${target} PRIVATE qxhost_winmain)
        endif()
    endif()
    get_filename_component(_base ${M_FILE} NAME_WLE)
    set_target_properties(${target} PROPERTIES OUTPUT_NAME ${_base} SUFFIX ".exe"
        RUNTIME_OUTPUT_DIRECTORY ${QX_OUT_DIR})
endfunction()

include(${CMAKE_CURRENT_LIST_DIR}/QxResources.cmake)
set(QX_OUT_DIR ${CMAKE_BINARY_DIR}/package)
