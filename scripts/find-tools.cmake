# mm_find_tools(NAME ...): sets MM_<NAME> for each tool name of
# scripts/find-tools.sh (the one place the tools are looked up), empty when
# the tool is missing. A value already given (-DMM_<NAME>=...) is kept.
function(mm_find_tools)
  execute_process(COMMAND bash ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/find-tools.sh ${ARGN}
                  OUTPUT_VARIABLE found RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "scripts/find-tools.sh ${ARGN} failed (status ${status})")
  endif()
  string(REPLACE "\n" ";" found "${found}")
  foreach(line IN LISTS found)
    if(line MATCHES "^([A-Z0-9_]+)=(.*)$" AND NOT MM_${CMAKE_MATCH_1})
      set(name "${CMAKE_MATCH_1}")
      set(value "${CMAKE_MATCH_2}")
      if(value MATCHES "^'(.*)'$")  # the shell's quoting of unusual paths
        set(value "${CMAKE_MATCH_1}")
      endif()
      set(MM_${name} "${value}" PARENT_SCOPE)
    endif()
  endforeach()
endfunction()
