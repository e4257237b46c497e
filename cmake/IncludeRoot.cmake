# SPDX-License-Identifier: GPL-3.0-or-later
# serialtry_include_root(TARGET PREFIX [FROM DIR] [HEADERS h...]): TARGET and whoever links it
# include the headers of DIR (by default the current source folder) as "PREFIX/Name.h", and
# through that root nothing else of the tree. The root is a build-tree folder holding one link,
# PREFIX, to DIR; with HEADERS, PREFIX is a folder of links to just those headers.
#
# The root is made afresh at each configure and its links are relative, so that a build folder
# copied beside another checkout reads that checkout's headers, not the ones it was made from.
function(serialtry_include_root target prefix)
    cmake_parse_arguments(ARG "" "FROM" "HEADERS" ${ARGN})
    if(NOT ARG_FROM)
        set(ARG_FROM "${CMAKE_CURRENT_SOURCE_DIR}")
    endif()
    set(root "${CMAKE_BINARY_DIR}/include/${target}")
    file(REMOVE_RECURSE "${root}")
    if(ARG_HEADERS)
        file(MAKE_DIRECTORY "${root}/${prefix}")
        foreach(header IN LISTS ARG_HEADERS)
            file(RELATIVE_PATH original "${root}/${prefix}" "${ARG_FROM}/${header}")
            file(CREATE_LINK "${original}" "${root}/${prefix}/${header}" SYMBOLIC)
        endforeach()
    else()
        file(MAKE_DIRECTORY "${root}")
        file(RELATIVE_PATH original "${root}" "${ARG_FROM}")
        file(CREATE_LINK "${original}" "${root}/${prefix}" SYMBOLIC)
    endif()
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY")
        target_include_directories(${target} INTERFACE "${root}")
    else()
        target_include_directories(${target} PUBLIC "${root}")
    endif()
endfunction()
