# tavix-server's access options: --access and TAVIX_ACCESS choose the policy
# and the start lines name it; anything else is refused before the server
# starts; --trust ADDR writes the trust file and exits.
cmake_policy(SET CMP0007 NEW)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

foreach(args "--access;bogus" "--access" "--access=all" "--trust" "--access;lan;--frobnicate")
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

# Addresses are taken as addresses: another spelling of one in the file adds
# nothing, a new one is written in one spelling, and what is no address is
# refused with a clear line and a nonzero exit, the file untouched.
foreach(address "::FFFF:192.168.7.7" "::ffff:c0a8:707" "FE80::0:1" "fe80::1")
  execute_process(COMMAND ${CMAKE_COMMAND} -E env XDG_CONFIG_HOME=${WORK}/config ${PROGRAM} --trust ${address}
    RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 10)
  if(NOT code EQUAL 0)
    message(FATAL_ERROR "--trust ${address}: exit ${code}, '${out}' '${err}'")
  endif()
endforeach()
file(READ ${WORK}/config/tavix/trusted-phones trusted)
if(NOT trusted MATCHES "\n192\\.168\\.7\\.7\n10\\.1\\.1\\.1\nfe80::1\n$")
  message(FATAL_ERROR "trust file after other spellings: '${trusted}'")
endif()
foreach(address "not-an-address" "192.168.7.256" "192.168.7" "1::2::3" "fe80::g")
  execute_process(COMMAND ${CMAKE_COMMAND} -E env XDG_CONFIG_HOME=${WORK}/config ${PROGRAM} --trust ${address}
    RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 10)
  if(code EQUAL 0 OR NOT err MATCHES "is not an IPv4 or IPv6 address")
    message(FATAL_ERROR "--trust '${address}': exit ${code}, stderr '${err}'")
  endif()
endforeach()
file(READ ${WORK}/config/tavix/trusted-phones unchanged)
if(NOT unchanged STREQUAL trusted)
  message(FATAL_ERROR "a refused --trust changed the file: '${unchanged}'")
endif()

# A file that cannot be written (a folder in its place): says so, nonzero exit.
file(MAKE_DIRECTORY ${WORK}/blocked/tavix/trusted-phones/x)
execute_process(COMMAND ${CMAKE_COMMAND} -E env XDG_CONFIG_HOME=${WORK}/blocked ${PROGRAM} --trust 10.1.1.2
  RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 10)
if(code EQUAL 0 OR NOT err MATCHES "cannot write the trust file")
  message(FATAL_ERROR "--trust into an unwritable file: exit ${code}, stdout '${out}', stderr '${err}'")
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
