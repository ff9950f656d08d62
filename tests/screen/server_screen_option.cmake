# tavix-server's command line: --screen takes portal or x11; anything else is
# refused with the usage line, which names the option, and exit code 2.
foreach(args "--screen;bogus" "--screen" "--screen=wayland" "--screen;x11;extra")
  execute_process(COMMAND ${PROGRAM} ${args} RESULT_VARIABLE code ERROR_VARIABLE err OUTPUT_VARIABLE out TIMEOUT 10)
  if(NOT code EQUAL 2 OR NOT err MATCHES "\\[--screen portal\\|x11\\]")
    message(FATAL_ERROR "tavix-server ${args}: exit ${code}, stderr '${err}', stdout '${out}'")
  endif()
endforeach()
