# SPDX-License-Identifier: MIT
# Run by `cmake --install` (windows.cmake): copies into DESTINATION every DLL that EXECUTABLE and
# MODULES import, directly or through each other, from the folder SEARCH, read with OBJDUMP
# where given. A DLL that is not
# there is Windows's own and stays out. With STRIP, the copies lose their debugging symbols.
# CMake lower-cases the imported names and looks them up as such; on a case-sensitive file system
# Qt6Core.dll then goes unfound, so the names left over are matched against SEARCH's files
# without regard to case, and their own imports are read in the next round.
cmake_policy(PUSH)
cmake_policy(VERSION 3.25)  # install scripts run with the oldest policies otherwise
if(OBJDUMP)
    set(CMAKE_GET_RUNTIME_DEPENDENCIES_PLATFORM windows+pe)
    set(CMAKE_GET_RUNTIME_DEPENDENCIES_TOOL objdump)
    set(CMAKE_GET_RUNTIME_DEPENDENCIES_COMMAND "${OBJDUMP}")
endif()

file(GLOB available RELATIVE "${SEARCH}" "${SEARCH}/*.dll")
set(matched)
while(TRUE)
    file(GET_RUNTIME_DEPENDENCIES
        EXECUTABLES "${EXECUTABLE}"
        MODULES ${MODULES}
        LIBRARIES ${matched}
        DIRECTORIES "${SEARCH}"
        PRE_EXCLUDE_REGEXES "^api-ms-" "^ext-ms-"
        RESOLVED_DEPENDENCIES_VAR resolved
        UNRESOLVED_DEPENDENCIES_VAR unresolved)
    set(added FALSE)
    set(system)
    foreach(name IN LISTS unresolved)
        string(TOLOWER "${name}" wanted)
        set(hit)
        foreach(file IN LISTS available)
            string(TOLOWER "${file}" candidate)
            if(candidate STREQUAL wanted)
                set(hit "${SEARCH}/${file}")
            endif()
        endforeach()
        if(NOT hit)
            list(APPEND system "${name}")
        elseif(NOT hit IN_LIST matched)
            list(APPEND matched "${hit}")
            set(added TRUE)
        endif()
    endforeach()
    if(NOT added)
        break()
    endif()
endwhile()

list(SORT system COMPARE NATURAL CASE INSENSITIVE)
list(JOIN system " " system_text)
message(STATUS "From Windows itself: ${system_text}")
file(INSTALL ${resolved} ${matched} DESTINATION "${DESTINATION}")
# The libraries come with their symbols for debugging; the folder that is shipped needs none.
if(STRIP)
    foreach(dll IN LISTS resolved matched)
        get_filename_component(name "${dll}" NAME)
        execute_process(COMMAND "${STRIP}" --strip-unneeded "${DESTINATION}/${name}"
            RESULT_VARIABLE status)
        if(NOT status EQUAL 0)
            message(FATAL_ERROR "${STRIP} failed on ${name}")
        endif()
    endforeach()
endif()
cmake_policy(POP)
