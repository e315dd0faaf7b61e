# Installs a build tree into a scratch prefix, then configures, builds and runs
# the consumer project against that prefix with the same toolchain, compilers
# and flags. Each step's failure stops the test with the step's output.
#
#   cmake -DBUILD_DIR=<main build> -DWORK_DIR=<scratch> -DSOURCE_DIR=<tests/consumer>
#         -DDATA_DIR=<tests/data> -DGENERATOR=... [-DTOOLCHAIN_FILE=...]
#         [-DCXX_COMPILER=...] [-DCXX_FLAGS=...] [-DEXE_LINKER_FLAGS=...]
#         [-DBUILD_TYPE=...] -P run_consumer_test.cmake
function(step name)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "consumer test: ${name} failed (${rc}):\n${out}")
  endif()
  message(STATUS "consumer test: ${name}: done")
  set(step_output "${out}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/install)
step("install ${BUILD_DIR} into ${prefix}" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

set(configure ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR}/build -G ${GENERATOR}
  -DCMAKE_PREFIX_PATH=${prefix}
  -DCMAKE_BUILD_TYPE=${BUILD_TYPE}
  -DKV_PACKET_FILE=${DATA_DIR}/packets/accept/full-worked-example.bin
  -DKV_VALUES_FILE=${DATA_DIR}/insert/worked-example.values)
foreach(option IN ITEMS TOOLCHAIN_FILE CXX_COMPILER CXX_FLAGS EXE_LINKER_FLAGS)
  if(${option})
    list(APPEND configure "-DCMAKE_${option}=${${option}}")
  endif()
endforeach()
step("configure against the installed package" ${configure})
step("build" ${CMAKE_COMMAND} --build ${WORK_DIR}/build)
step("run" ${CMAKE_COMMAND} -E env WINEDEBUG=-all
  ${CMAKE_CTEST_COMMAND} --test-dir ${WORK_DIR}/build --output-on-failure --timeout 120)
message(STATUS "${step_output}")
