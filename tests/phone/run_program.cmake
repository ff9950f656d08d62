# Runs the built tavix-phone (through the emulator in cross builds): --help
# must succeed and list the exit codes; a bad command line must exit with 2
# and say why on standard error.
function(run_phone out_code out_stdout out_stderr)
  execute_process(COMMAND ${EMULATOR} ${PROGRAM} ${ARGN}
    RESULT_VARIABLE code OUTPUT_VARIABLE stdout ERROR_VARIABLE stderr TIMEOUT 60)
  set(${out_code} "${code}" PARENT_SCOPE)
  set(${out_stdout} "${stdout}" PARENT_SCOPE)
  set(${out_stderr} "${stderr}" PARENT_SCOPE)
endfunction()

run_phone(code stdout stderr --help)
if(code STREQUAL "77")
  # The emulator cannot run this build's programs here (32-bit code on a
  # kernel without IA-32 emulation); the 64-bit twin build runs this test.
  message("tavix-phone test skipped: ${stderr}")
  return()
endif()
if(NOT code STREQUAL "0")
  message(FATAL_ERROR "tavix-phone --help exited with ${code}: ${stderr}")
endif()
foreach(part "usage: tavix-phone" "Exit codes:" "5  turned away" "snapshot -o FILE.jpg" "--udp")
  string(FIND "${stdout}" "${part}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "tavix-phone --help lacks '${part}':\n${stdout}")
  endif()
endforeach()

run_phone(code stdout stderr frobnicate)
if(NOT code STREQUAL "2")
  message(FATAL_ERROR "tavix-phone frobnicate exited with '${code}', expected 2")
endif()
string(FIND "${stderr}" "unknown command frobnicate" at)
if(at EQUAL -1)
  message(FATAL_ERROR "tavix-phone frobnicate printed no reason: ${stderr}")
endif()
