# Compiles a source that includes HEADER with the include paths INCLUDES, and checks that it
# builds (EXPECTED=builds) or fails because HEADER is not found (EXPECTED=fails).
# Arguments: COMPILER, INCLUDES (a list), HEADER, EXPECTED, WORK_DIR.
foreach(_arg COMPILER HEADER EXPECTED WORK_DIR)
  if(NOT DEFINED ${_arg})
    message(FATAL_ERROR "CheckLayerInclude: ${_arg} is not given")
  endif()
endforeach()

file(MAKE_DIRECTORY ${WORK_DIR})
set(_source ${WORK_DIR}/probe.cpp)
file(WRITE ${_source} "#include \"${HEADER}\"\n")
set(_flags "")
foreach(_dir IN LISTS INCLUDES)
  if(NOT _dir STREQUAL "")
    list(APPEND _flags "-I${_dir}")
  endif()
endforeach()
execute_process(
  COMMAND ${COMPILER} -std=c++20 -fsyntax-only ${_flags} ${_source}
  RESULT_VARIABLE _result
  OUTPUT_VARIABLE _output
  ERROR_VARIABLE _output)

string(REPLACE "." "\\." _header_pattern "${HEADER}")
if(EXPECTED STREQUAL "builds")
  if(NOT _result EQUAL 0)
    message(FATAL_ERROR "\"${HEADER}\" should be reachable from this layer, but:\n${_output}")
  endif()
elseif(EXPECTED STREQUAL "fails")
  if(_result EQUAL 0)
    message(FATAL_ERROR "\"${HEADER}\" belongs to a higher layer, yet it is found and builds "
                        "with the include paths ${INCLUDES}")
  endif()
  # GCC: "HEADER: No such file or directory"; clang: "'HEADER' file not found".
  if(NOT _output MATCHES "${_header_pattern}: No such file or directory" AND
     NOT _output MATCHES "'${_header_pattern}' file not found")
    message(FATAL_ERROR "the source including \"${HEADER}\" failed, but not for want of that "
                        "header:\n${_output}")
  endif()
else()
  message(FATAL_ERROR "CheckLayerInclude: EXPECTED must be builds or fails, not ${EXPECTED}")
endif()
