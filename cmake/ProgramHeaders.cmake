# On Windows every file of the program and its services includes <windows.h> through the
# platform layer's header, and parsing it was most of each file's compile time in the cross
# build (two of its seconds against hundredths for the POSIX layer's header). There the
# layer's header and the standard headers most files use compile once, for every target of
# the program's folders. They compile with the program's own options, which every one of
# those targets shares; -Winvalid-pch makes a target that silently parses them again an
# error instead. The POSIX builds compile each file alone, so they still show a file that
# forgot an include. CMAKE_DISABLE_PRECOMPILE_HEADERS=ON turns this off.
function(pellorin_program_headers)
    if(NOT WIN32)
        return()
    endif()
    set(source ${CMAKE_BINARY_DIR}/program_headers.cpp)
    file(CONFIGURE OUTPUT ${source} CONTENT "// The precompiled headers of the program.\n")
    add_library(pellorin_program_headers OBJECT ${source})
    target_precompile_headers(pellorin_program_headers PRIVATE
        "${PROJECT_SOURCE_DIR}/platform/win32/win32.h"
        <algorithm> <atomic> <chrono> <cstdint> <cstring> <functional> <memory> <mutex>
        <optional> <string> <string_view> <vector>)
    foreach(folder IN LISTS ARGN)
        pellorin_program_headers_in(${PROJECT_SOURCE_DIR}/${folder})
    endforeach()
endfunction()

function(pellorin_program_headers_in folder)
    get_property(targets DIRECTORY ${folder} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
        get_target_property(type ${target} TYPE)
        get_target_property(sources ${target} SOURCES)
        list(FILTER sources INCLUDE REGEX "\\.cpp$")
        if(sources AND type MATCHES "^(STATIC_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
            target_precompile_headers(${target} REUSE_FROM pellorin_program_headers)
            target_compile_options(${target} PRIVATE -Winvalid-pch)
        endif()
    endforeach()
    get_property(subfolders DIRECTORY ${folder} PROPERTY SUBDIRECTORIES)
    foreach(subfolder IN LISTS subfolders)
        pellorin_program_headers_in(${subfolder})
    endforeach()
endfunction()
