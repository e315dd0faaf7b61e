cmake_minimum_required(VERSION 3.25)
# Checks that the programs load none of the DLLs their tools use only for
# some commands when they start: those are delay-loaded (KvDelayLoad.cmake),
# so they appear in no program's import table.
# -DPROGRAMS=<exe;...> -DREADER=<objdump> -DDELAYED=<DLL;...>
foreach(program IN LISTS PROGRAMS)
  execute_process(COMMAND ${READER} -p ${program} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${program}: ${READER} -p failed")
  endif()
  string(REGEX MATCHALL "DLL Name: [^\n]+" lines "${dump}")
  set(dlls "")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^DLL Name: " "" dll "${line}")
    string(TOUPPER "${dll}" dll)
    list(APPEND dlls "${dll}")
  endforeach()
  if(NOT dlls)
    message(FATAL_ERROR "${program}: no import table read")
  endif()
  foreach(delayed IN LISTS DELAYED)
    string(TOUPPER "${delayed}" delayed)
    if(delayed IN_LIST dlls)
      message(FATAL_ERROR "${program} loads ${delayed} when it starts (imports from [${dlls}]); "
                          "link kv_delayed_<library> instead of the import library")
    endif()
  endforeach()
endforeach()
