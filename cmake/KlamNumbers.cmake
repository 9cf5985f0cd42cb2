# The rule about the numbers: our own sources round every operation as written, with no multiply-add contraction,
# which one code path or compiler would do and another would not. The audio maths in the processor's headers so
# gives the same bits in every file that includes them, and every code path and both platforms the same sound.
# klam_exact_numbers(<target>) applies it to the target's own sources; the shared code and everything that uses
# its headers (klam_use_shared_code) get it.
function(klam_exact_numbers target)
    get_target_property(sources ${target} SOURCES)
    foreach(source IN LISTS sources)
        if(source MATCHES "^${CMAKE_SOURCE_DIR}/(processor|presets|readers|editor|look|shells|render|tests|bench)/")
            set_property(SOURCE ${source} APPEND PROPERTY COMPILE_OPTIONS -ffp-contract=off)
        endif()
    endforeach()
endfunction()
