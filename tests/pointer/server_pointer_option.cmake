# tavix-server's command line: --pointer takes uinput or xtest; anything else
# is refused with the usage line and exit code 2 before the server starts.
foreach(args "--pointer;bogus" "--pointer" "--pointer=wayland" "--pointer;xtest;extra")
  execute_process(COMMAND ${PROGRAM} ${args} RESULT_VARIABLE code ERROR_VARIABLE err OUTPUT_VARIABLE out TIMEOUT 10)
  if(NOT code EQUAL 2 OR NOT err MATCHES "\\[--pointer uinput\\|xtest\\]")
    message(FATAL_ERROR "tavix-server ${args}: exit ${code}, stderr '${err}', stdout '${out}'")
  endif()
endforeach()
