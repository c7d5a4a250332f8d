# Fails when the dynamic section of BINARY names a library that matches FORBIDDEN (a regular
# expression): a file tester has no use for the automation runtime or for GLib.
#   cmake -DREADELF=... -DBINARY=... -DFORBIDDEN=... -P CheckNeeded.cmake
execute_process(COMMAND "${READELF}" -d "${BINARY}"
                OUTPUT_VARIABLE dynamic RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "readelf -d ${BINARY} failed")
endif()
string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*" needed "${dynamic}")
set(found "")
foreach(entry IN LISTS needed)
    if(entry MATCHES "${FORBIDDEN}")
        string(APPEND found "\n  ${entry}")
    endif()
endforeach()
if(found)
    message(FATAL_ERROR "${BINARY} needs what its layer must not link:${found}")
endif()
message(STATUS "${BINARY}: ${needed}")
