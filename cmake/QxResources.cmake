# Resources: a module's dialogs, menus, strings, icons and version block are written as an .rc
# file (UTF-8, #pragma code_page(65001)) and compiled by GNU windres into the standard binary
# resource form.
#
#   qx_resources(target file.rc [INCLUDES dir...] [DEPENDS file-or-target...] [DEFINES N=V...])
#
# The Windows build links windres' COFF object into the PE module, where the loader of the
# system finds it. The hosted build compiles the same file to a .res and embeds it whole in
# the ELF module as a note ("QXRES", type 1) of an allocated note section. The note sits in a
# PT_NOTE segment, so the host finds the resources both from a loaded module's program headers
# (its image base is the module handle) and from the file on disk without loading it, as
# GetFileVersionInfoA must.
set(QX_WINDRES i686-w64-mingw32-windres CACHE STRING "GNU windres for the i686 Windows target")
if(QX_WINDOWS_BUILD AND CMAKE_RC_COMPILER)
    set(QX_WINDRES ${CMAKE_RC_COMPILER})
endif()
find_program(QX_CPP cpp REQUIRED)

# What an .rc includes for the system's constants: <winresrc.h>. The Windows build takes the
# real one from the target's headers; the hosted build writes one from the host's own headers,
# their one-line object-like #define lines only, so the constants have a single source.
set(QX_RC_SYSTEM_INCLUDE ${CMAKE_BINARY_DIR}/qx_rc_include)
if(QX_WINDOWS_BUILD)
    set(QX_RC_SYSTEM_INCLUDE /usr/i686-w64-mingw32/include)
else()
    set(_rc_header "// Generated from the host's headers for resource scripts.\n#pragma once\n")
    foreach(h winnt.h winuser.h commctrl.h winver.h)
        set(_path ${CMAKE_SOURCE_DIR}/host/include/${h})
        set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_path})
        file(STRINGS ${_path} _defs REGEX "^#define [A-Za-z_][A-Za-z0-9_]* .*[^\\]$")
        foreach(d ${_defs})
            string(REGEX REPLACE "^#define ([A-Za-z0-9_]+).*" "\\1" _name "${d}")
            if(NOT _name IN_LIST _rc_seen AND NOT _name MATCHES "^QX_")
                list(APPEND _rc_seen ${_name})
                string(APPEND _rc_header "${d}\n")
            endif()
        endforeach()
    endforeach()
    string(APPEND _rc_header "#ifndef IDC_STATIC\n#define IDC_STATIC (-1)\n#endif\n")
    file(CONFIGURE OUTPUT ${QX_RC_SYSTEM_INCLUDE}/winresrc.h CONTENT "${_rc_header}" @ONLY)
endif()

function(qx_resources target rcfile)
    cmake_parse_arguments(R "" "" "INCLUDES;DEPENDS;DEFINES" ${ARGN})
    get_filename_component(rc ${rcfile} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    get_filename_component(rcdir ${rc} DIRECTORY)
    get_filename_component(rcname ${rc} NAME_WE)
    set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}_${rcname})
    set(args --preprocessor=${QX_CPP} --preprocessor-arg=-DRC_INVOKED -DRC_INVOKED
        --preprocessor-arg=-I${rcdir} --include-dir=${rcdir}
        --preprocessor-arg=-I${QX_RC_SYSTEM_INCLUDE})
    foreach(dir ${R_INCLUDES})
        list(APPEND args --preprocessor-arg=-I${dir} --include-dir=${dir})
    endforeach()
    foreach(def ${R_DEFINES})
        list(APPEND args --preprocessor-arg=-D${def})
    endforeach()
    if(QX_WINDOWS_BUILD)
        # The target's headers expect the target's compiler; the host's cpp is told which
        # target it preprocesses for.
        list(APPEND args --preprocessor-arg=-D_WIN32 --preprocessor-arg=-U__x86_64__
            --preprocessor-arg=-U__LP64__ --preprocessor-arg=-D__i386__)
        set(result ${out}.res.obj)
        set(format coff)
    else()
        set(result ${out}.res)
        set(format res)
    endif()
    add_custom_command(
        OUTPUT ${result}
        COMMAND ${QX_WINDRES} ${args} -O ${format} -i ${rc} -o ${result}
        DEPENDS ${rc} ${R_DEPENDS}
        IMPLICIT_DEPENDS C ${rc}
        COMMENT "Resources of ${target} (${rcname}.rc)"
        VERBATIM)
    if(QX_WINDOWS_BUILD)
        target_sources(${target} PRIVATE ${result})
        set_source_files_properties(${result} PROPERTIES EXTERNAL_OBJECT TRUE GENERATED TRUE)
    else()
        set(embed ${out}_embed.cpp)
        file(CONFIGURE OUTPUT ${embed} CONTENT
"// Generated: embeds ${rcname}.res as the module's resource note.
__asm__(\".pushsection .note.qxres,\\\"a\\\",%note\\n\"
        \".balign 4\\n\"
        \".long 6\\n\"
        \".long 2f - 1f\\n\"
        \".long 1\\n\"
        \".asciz \\\"QXRES\\\"\\n\"
        \".balign 4\\n\"
        \"1: .incbin \\\"${result}\\\"\\n\"
        \"2: .balign 4\\n\"
        \".popsection\\n\");
")
        target_sources(${target} PRIVATE ${embed})
        set_source_files_properties(${embed} PROPERTIES OBJECT_DEPENDS ${result})
    endif()
endfunction()
