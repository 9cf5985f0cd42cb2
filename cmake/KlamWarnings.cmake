include(${CMAKE_CURRENT_LIST_DIR}/KlamNumbers.cmake)

# Warnings are errors in our own sources only; the framework's module sources keep their own flags.
function(klam_own_warnings target)
    get_target_property(sources ${target} SOURCES)
    foreach(source IN LISTS sources)
        if(source MATCHES "^${CMAKE_SOURCE_DIR}/(processor|presets|readers|editor|look|shells|render|tests|bench)/")
            set_property(SOURCE ${source} APPEND PROPERTY COMPILE_OPTIONS
                -Wall -Wextra -Wshadow -Wnon-virtual-dtor -Woverloaded-virtual -Wunused -Werror)
        endif()
    endforeach()
endfunction()

# Gives a tool, test or benchmark the framework headers and definitions of the shared code without
# compiling the framework's modules a second time.
function(klam_use_shared_code target)
    target_link_libraries(${target} PRIVATE Klam)
    target_compile_definitions(${target} PRIVATE $<TARGET_PROPERTY:Klam,COMPILE_DEFINITIONS>)
    # As system headers: the framework and the SDKs it carries are not held to our warning flags.
    target_include_directories(${target} SYSTEM PRIVATE $<TARGET_PROPERTY:Klam,INCLUDE_DIRECTORIES>)
    klam_own_warnings(${target})
    klam_exact_numbers(${target})
endfunction()
