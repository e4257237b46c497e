# SPDX-License-Identifier: GPL-3.0-or-later
# serialtry_preload_fakemodem(TEST...): runs each test (added by serialtry_add_test) with the
# simulated modem device (tests/support/fakemodem) preloaded, sharing one folder for the
# devices' state.
#
# The library is built without the sanitizers; in a sanitizer build the sanitizer's runtime
# goes ahead of it in the preload list, where it must stand.
if(SERIALTRY_SANITIZE)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so
                    OUTPUT_VARIABLE serialtry_asan_runtime OUTPUT_STRIP_TRAILING_WHITESPACE)
endif()

function(serialtry_preload_fakemodem)
    set(preload "$<TARGET_FILE:serialtry_fakemodem>")
    if(SERIALTRY_SANITIZE)
        set(preload "${serialtry_asan_runtime}:${preload}")
    endif()
    foreach(test IN LISTS ARGN)
        set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT
            "LD_PRELOAD=${preload}"
            "SERIALTRY_FAKEMODEM_DIR=${CMAKE_BINARY_DIR}/fakemodem")
        target_link_libraries(${test} PRIVATE fakemodem_driver)
        add_dependencies(${test} serialtry_fakemodem)
    endforeach()
endfunction()
