# Run after the framework's helper has written the LV2 bundle's dsp.ttl: cmake -DTTL=<dsp.ttl> -P this.
#
# Two corrections of what the helper writes:
# - A choice parameter's scale points carry normalised values (0, 0.5, 1) while the parameter's
#   range, its default and the values a host sends are plain (0, 1, 2), so a host that offers the
#   labels would select the wrong choice. The points are written in choice order: the n-th point of
#   a parameter gets the value n.
# - An empty maker web address or e-mail becomes the relative IRI <>, which hosts resolve to the
#   path of dsp.ttl and show as the maker's address. Empty ones are left out.
# (Plain string operations: the text holds semicolons, which CMake's lists would split on.)

cmake_minimum_required(VERSION 3.22)

file(READ "${TTL}" text)
string(REPLACE "\t\tfoaf:homepage <> ;\n" "" text "${text}")
string(REPLACE "\t\tfoaf:mbox <> ;\n" "" text "${text}")
set(result "")
set(valueKey "rdf:value ")
string(LENGTH "${valueKey}" valueKeyLength)

while(TRUE)
    string(FIND "${text}" "lv2:scalePoint" start)
    if(start EQUAL -1)
        break()
    endif()
    string(SUBSTRING "${text}" 0 ${start} head)
    string(APPEND result "${head}")
    string(SUBSTRING "${text}" ${start} -1 text)

    # The parameter's statement, and with it its list of points, ends at "] .".
    string(FIND "${text}" "] ." end)
    string(SUBSTRING "${text}" 0 ${end} points)
    string(SUBSTRING "${text}" ${end} -1 text)

    set(index 0)
    while(TRUE)
        string(FIND "${points}" "${valueKey}" at)
        if(at EQUAL -1)
            break()
        endif()
        math(EXPR afterKey "${at} + ${valueKeyLength}")
        string(SUBSTRING "${points}" 0 ${afterKey} head)
        string(SUBSTRING "${points}" ${afterKey} -1 points)
        string(FIND "${points}" " " numberEnd)
        string(SUBSTRING "${points}" ${numberEnd} -1 points)
        string(APPEND result "${head}${index}")
        math(EXPR index "${index} + 1")
    endwhile()
    string(APPEND result "${points}")
endwhile()
string(APPEND result "${text}")
file(WRITE "${TTL}" "${result}")
