# The Python interpreter of the generators and the tests, the program itself
# rather than a launcher in front of it (a version manager's shim costs a
# shell and more, about 0.15 s, at every start, and the tests start Python
# about a hundred times a suite). Every find_package(Python3) takes it.
if(NOT DEFINED CACHE{Python3_EXECUTABLE})
  find_program(kv_python3 NAMES python3 NO_CACHE REQUIRED)
  execute_process(COMMAND ${kv_python3} -c "import sys; print(sys.executable)"
    OUTPUT_VARIABLE kv_python3_itself OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE kv_python3_status)
  if(NOT kv_python3_status EQUAL 0 OR NOT IS_ABSOLUTE "${kv_python3_itself}" OR NOT EXISTS "${kv_python3_itself}")
    set(kv_python3_itself ${kv_python3})
  endif()
  set(Python3_EXECUTABLE ${kv_python3_itself} CACHE FILEPATH
    "The Python 3 interpreter: the program itself, not a launcher in front of it")
endif()
