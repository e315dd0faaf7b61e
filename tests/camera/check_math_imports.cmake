# Usage: cmake -DNM=<nm> -DLIBRARY=<archive> -P check_math_imports.cmake
# Fails unless the archive imports sinf and cosf and does not import sincosf.
execute_process(COMMAND ${NM} ${LIBRARY}
  OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${NM} ${LIBRARY} failed: ${status}")
endif()
foreach(required IN ITEMS sinf cosf)
  if(NOT symbols MATCHES "[ \t]U ${required}\r?\n")
    message(FATAL_ERROR "${LIBRARY} does not call ${required}")
  endif()
endforeach()
if(symbols MATCHES "[ \t]U sincosf\r?\n")
  message(FATAL_ERROR "${LIBRARY} calls sincosf instead of sinf and cosf")
endif()
