# cmake -DKLAM_SOURCE_DIR=<source tree> -DWORK_DIR=<scratch folder> -P FrameworkMendTest.cmake
# The checks a framework mend makes at configure time, on a small framework file of the test's own: a mend applies
# to the file it was made for without a word; another file gets the warning that it is not that file; a mend whose
# old text is missing, or there twice, stops the configure with its name, or, with KLAM_ALLOW_UNMENDED_FRAMEWORK, is
# left out whole with a warning naming it. Each case configures in a cmake
# of its own (this script again, with CASE set), so that its warnings can be read.

if(DEFINED CASE)
    include(${KLAM_SOURCE_DIR}/cmake/KlamFrameworkMend.cmake)
    klam_read_framework_file("${FILE}" "${MADE_FOR}" text)

    if(CASE STREQUAL "two changes")
        klam_mend(text framework.cpp "the test's mend" "int a = 1;" "int a = 3;" "int b = 2;" "int b = 4;")
    else()
        klam_mend(text framework.cpp "the test's mend" "int a = 1;" "int a = 3;")
    endif()

    string(REPLACE "\n" " " text "${text}")
    message(STATUS "mended text: ${text}")
    return()
endif()

set(failures 0)
set(made_for_text "int a = 1;\nint b = 2;\n")
string(SHA256 made_for "${made_for_text}")
file(MAKE_DIRECTORY "${WORK_DIR}")

# run_case(<name> <file text> <expected mended text> <must warn that the file differs> <must warn about the mend>
#          [ALLOW]): a mend that does not apply stops the configure unless ALLOW is given.
function(run_case name file_text expected file_warning mend_warning)
    set(allow OFF)
    if(ARGV5 STREQUAL "ALLOW")
        set(allow ON)
    endif()
    set(file "${WORK_DIR}/framework.cpp")
    file(WRITE "${file}" "${file_text}")
    execute_process(COMMAND ${CMAKE_COMMAND} "-DCASE=${name}" "-DFILE=${file}" "-DMADE_FOR=${made_for}"
                            "-DKLAM_SOURCE_DIR=${KLAM_SOURCE_DIR}" "-DKLAM_ALLOW_UNMENDED_FRAMEWORK=${allow}"
                            -P "${CMAKE_CURRENT_LIST_FILE}"
                    OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE result)
    string(REPLACE "\n" " " flat "${output}")
    string(REGEX REPLACE " +" " " flat "${flat}")
    set(problems "")

    set(stops FALSE)
    if(mend_warning AND NOT allow)
        set(stops TRUE)
    endif()

    if(stops)
        if(result EQUAL 0)
            string(APPEND problems " configuring went on;")
        endif()
        string(FIND "${flat}" "configure with -DKLAM_ALLOW_UNMENDED_FRAMEWORK=ON" at)
        if(at EQUAL -1)
            string(APPEND problems " no word of how to go on without the mend;")
        endif()
    else()
        if(NOT result EQUAL 0)
            string(APPEND problems " configuring failed;")
        endif()

        if(NOT output MATCHES "mended text: ${expected}\n")
            string(APPEND problems " the text is not \"${expected}\";")
        endif()
    endif()

    string(FIND "${flat}" "is not the file Klam's framework mends were made for" at)

    if(file_warning AND at EQUAL -1)
        string(APPEND problems " no warning that the file differs;")
    elseif(NOT file_warning AND NOT at EQUAL -1)
        string(APPEND problems " a warning that the file differs;")
    endif()

    string(FIND "${flat}" "mend \"the test's mend\" was made for" at)

    if(mend_warning AND at EQUAL -1)
        string(APPEND problems " no warning naming the mend;")
    elseif(NOT mend_warning AND NOT at EQUAL -1)
        string(APPEND problems " a warning about the mend;")
    endif()

    if(problems)
        message(SEND_ERROR "${name}:${problems}\n${output}")
        math(EXPR failures "${failures} + 1")
        set(failures ${failures} PARENT_SCOPE)
    endif()
endfunction()

run_case("made for" "${made_for_text}" "int a = 3; int b = 2; " FALSE FALSE)
run_case("windows line ends" "int a = 1;\r\nint b = 2;\r\n" "int a = 3; int b = 2; " FALSE FALSE)
run_case("another file" "// a later release\nint a = 1;\nint b = 2;\n" "// a later release int a = 3; int b = 2; " TRUE
         FALSE)
foreach(allow "" ALLOW)
    run_case("old text missing" "int a = 5;\nint b = 2;\n" "int a = 5; int b = 2; " TRUE TRUE ${allow})
    run_case("old text twice" "int a = 1;\nint a = 1;\n" "int a = 1; int a = 1; " TRUE TRUE ${allow})
    run_case("two changes" "int a = 1;\nint c = 2;\n" "int a = 1; int c = 2; " TRUE TRUE ${allow})
endforeach()

if(failures GREATER 0)
    message(FATAL_ERROR "${failures} of 9 cases failed")
endif()

message(STATUS "9 cases passed")
