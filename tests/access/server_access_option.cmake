# tavix-server's access options: --access and TAVIX_ACCESS choose the policy
# and the start lines name it; anything else is refused before the server
# starts; --trust ADDR writes the trust file and exits.
cmake_policy(SET CMP0007 NEW)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

foreach(args "--access;bogus" "--access" "--access=all" "--trust" "--trust;not-an-address" "--access;lan;--frobnicate")
  execute_process(COMMAND ${PROGRAM} ${args} RESULT_VARIABLE code ERROR_VARIABLE err OUTPUT_VARIABLE out TIMEOUT 10)
  if(NOT code EQUAL 2 OR NOT err MATCHES "usage: tavix-server")
    message(FATAL_ERROR "tavix-server ${args}: exit ${code}, stderr '${err}', stdout '${out}'")
  endif()
endforeach()

execute_process(COMMAND ${CMAKE_COMMAND} -E env TAVIX_ACCESS=pairde ${PROGRAM}
  RESULT_VARIABLE code ERROR_VARIABLE err TIMEOUT 10)
if(NOT code EQUAL 2 OR NOT err MATCHES "TAVIX_ACCESS=pairde")
  message(FATAL_ERROR "a mistyped TAVIX_ACCESS must stop the start: exit ${code}, stderr '${err}'")
endif()

# --trust: the file is made in $XDG_CONFIG_HOME/tavix, a second entry keeps the first.
foreach(address 192.168.7.7 10.1.1.1)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env XDG_CONFIG_HOME=${WORK}/config ${PROGRAM} --trust ${address}
    RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 10)
  if(NOT code EQUAL 0)
    message(FATAL_ERROR "--trust ${address}: exit ${code}, '${out}' '${err}'")
  endif()
endforeach()
file(READ ${WORK}/config/tavix/trusted-phones trusted)
if(NOT trusted MATCHES "\n192\\.168\\.7\\.7\n10\\.1\\.1\\.1\n$")
  message(FATAL_ERROR "trust file after two --trust: '${trusted}'")
endif()

# The start lines name the policy: the option wins over the variable.
string(RANDOM LENGTH 3 ALPHABET 0123456789 salt)
math(EXPR discovery "47000 + ${salt} * 5")
foreach(run "any;;any" ";any;any" "lan;any;lan" ";;lan" "paired;;paired")
  list(GET run 0 option)
  list(GET run 1 variable)
  list(GET run 2 expected)
  set(args)
  if(option)
    set(args --access ${option})
  endif()
  execute_process(
    COMMAND timeout -s INT 3 ${CMAKE_COMMAND} -E env TAVIX_ACCESS=${variable} TAVIX_INSTANCE=tavix-access-option-${salt}
            TAVIX_DISCOVERY_PORT=${discovery} TAVIX_WEB_PORT=0 XDG_CONFIG_HOME=${WORK}/config
            ${PROGRAM} ${args}
    OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 20)
  if(NOT out MATCHES "访问策略: ${expected}\\(")
    message(FATAL_ERROR "--access '${option}' TAVIX_ACCESS '${variable}': no start line for ${expected} in '${out}' '${err}'")
  endif()
  if(expected STREQUAL "paired" AND NOT out MATCHES "${WORK}/config/tavix/trusted-phones")
    message(FATAL_ERROR "paired: the start lines do not say where approved phones are kept: '${out}'")
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK})
