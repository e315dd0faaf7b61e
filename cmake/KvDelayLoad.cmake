# kv_delay_loaded(<library> <DLL>)
#
# Windows only: the target kv_delayed_<library>, to link instead of the
# system import library <library> (ws2_32 for WS2_32.dll): the DLL is loaded
# at the first call of one of its functions, not when the program starts.
# Under Wine a DLL loaded at start costs the program's start-up its loading
# and that of the DLLs it needs, whether the command calls it or not (replay
# calls none of the socket, adapter or version functions). The import
# library's functions are imported through a delay-import library made from
# it by dlltool, which mingw-w64's __delayLoadHelper2 resolves, with the
# import library's own code (ws2_32's address-info fallbacks, which call the
# DLL through the delay-loaded imports too). Only functions can be
# delay-loaded: data that the DLL exports must not be used through this
# target.
if(NOT WIN32)
  return()
endif()
if(NOT CMAKE_NM OR NOT CMAKE_AR OR NOT CMAKE_DLLTOOL)
  message(FATAL_ERROR "Delay-loading needs the toolchain's nm, ar and dlltool (CMAKE_NM, CMAKE_AR, CMAKE_DLLTOOL)")
endif()

function(kv_delay_loaded library dll)
  if(TARGET kv_delayed_${library})
    return()
  endif()
  find_library(KV_${library}_IMPORT_LIBRARY NAMES lib${library}.a ${library} REQUIRED)
  set(output "${CMAKE_BINARY_DIR}/delay-load/libkv_delayed_${library}.a")
  add_custom_command(OUTPUT "${output}"
    COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DAR=${CMAKE_AR} -DDLLTOOL=${CMAKE_DLLTOOL}
            -DIMPORT_LIBRARY=${KV_${library}_IMPORT_LIBRARY} -DDLL=${dll} -DOUTPUT=${output}
            -P ${PROJECT_SOURCE_DIR}/cmake/delay_import_library.cmake
    DEPENDS ${PROJECT_SOURCE_DIR}/cmake/delay_import_library.cmake "${KV_${library}_IMPORT_LIBRARY}"
    WORKING_DIRECTORY "${CMAKE_BINARY_DIR}"
    COMMENT "Delay-import library for ${dll}"
    VERBATIM)
  add_custom_target(kv_delayed_${library}_library DEPENDS "${output}")
  add_library(kv_delayed_${library} STATIC IMPORTED GLOBAL)
  set_target_properties(kv_delayed_${library} PROPERTIES
    IMPORTED_LOCATION "${output}")
  add_dependencies(kv_delayed_${library} kv_delayed_${library}_library)
endfunction()

kv_delay_loaded(ws2_32 WS2_32.dll)
kv_delay_loaded(iphlpapi IPHLPAPI.DLL)
kv_delay_loaded(version VERSION.dll)
