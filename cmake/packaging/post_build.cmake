# CPack post-build script, run on the packages just made (CPACK_PACKAGE_FILES,
# still in CPack's working folder) before they are copied to the output
# folder: makes each archive reproducible, then (re)writes SHA256SUMS in the
# output folder, one line per archive of this version there, in the format
# that `sha256sum -c SHA256SUMS` checks.
find_package(Python3 COMPONENTS Interpreter REQUIRED)
set(sums_of "")
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  execute_process(
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/normalise_archive.py ${package}
            ${CPACK_KV_SOURCE_DATE_EPOCH}
    RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "cannot make ${package} reproducible")
  endif()
  get_filename_component(name ${package} NAME)
  file(SHA256 ${package} sum)
  list(APPEND sums_of "${name}")
  set(sum_${name} ${sum})
endforeach()

file(GLOB earlier RELATIVE ${CPACK_PACKAGE_DIRECTORY}
  ${CPACK_PACKAGE_DIRECTORY}/${CPACK_KV_PACKAGE_GLOB}.zip
  ${CPACK_PACKAGE_DIRECTORY}/${CPACK_KV_PACKAGE_GLOB}.tar.gz)
foreach(name IN LISTS earlier)
  if(NOT name IN_LIST sums_of)
    file(SHA256 ${CPACK_PACKAGE_DIRECTORY}/${name} sum)
    list(APPEND sums_of "${name}")
    set(sum_${name} ${sum})
  endif()
endforeach()

list(SORT sums_of)
set(text "")
foreach(name IN LISTS sums_of)
  string(APPEND text "${sum_${name}}  ${name}\n")
endforeach()
file(MAKE_DIRECTORY ${CPACK_PACKAGE_DIRECTORY})
file(WRITE ${CPACK_PACKAGE_DIRECTORY}/SHA256SUMS.new "${text}")
file(RENAME ${CPACK_PACKAGE_DIRECTORY}/SHA256SUMS.new ${CPACK_PACKAGE_DIRECTORY}/SHA256SUMS)
