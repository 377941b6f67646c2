# The launcher's file version, given as QOREX_VERSION = "major.minor.build.revision".
#
# qx_parse_version(TEXT PREFIX) checks TEXT and sets PREFIX_MAJOR, PREFIX_MINOR,
# PREFIX_BUILD and PREFIX_REVISION in the caller; a malformed TEXT stops CMake
# with a message that says what is wrong. Each part is a decimal number from 0
# to 65535 (a WORD of VS_FIXEDFILEINFO); leading zeros are dropped, so that the
# resource compiler never reads "010" as an octal number.
function(qx_parse_version text prefix)
  set(hint "QOREX_VERSION must be four numbers 0..65535 separated by dots, like 5.3.100.0")
  if(NOT text MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)\\.([0-9]+)$")
    message(FATAL_ERROR "${hint}; got '${text}'")
  endif()
  set(parts "${CMAKE_MATCH_1}" "${CMAKE_MATCH_2}" "${CMAKE_MATCH_3}" "${CMAKE_MATCH_4}")
  set(names MAJOR MINOR BUILD REVISION)
  foreach(i RANGE 3)
    list(GET parts ${i} part)
    list(GET names ${i} name)
    while(part MATCHES "^0[0-9]")
      string(SUBSTRING "${part}" 1 -1 part)
    endwhile()
    string(LENGTH "${part}" digits)
    if(digits GREATER 5 OR part GREATER 65535)
      message(FATAL_ERROR "${hint}; got '${text}', whose ${name} part ${part} is above 65535")
    endif()
    set(${prefix}_${name} ${part} PARENT_SCOPE)
  endforeach()
endfunction()

# Run as a script (cmake -DQOREX_VERSION=... -P QorexVersion.cmake), it checks
# the value alone and prints it as the build would use it.
if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  qx_parse_version("${QOREX_VERSION}" V)
  message("${V_MAJOR}.${V_MINOR}.${V_BUILD}.${V_REVISION}")
endif()
