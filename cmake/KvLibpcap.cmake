# kv_pcap: libpcap for the tools.
#
# Native builds use the system's libpcap (Debian's libpcap-dev). The Windows
# cross build compiles Debian's libpcap source package, unpacked by
# `./project.sh setup` into build/libpcap-source/libpcap, in file-only mode
# (no capture driver: it reads and writes pcap and pcapng files only) and
# links its static library into the executables that need it. The plugin DLL
# never links it.
if(TARGET kv_pcap)
  return()
endif()

if(NOT WIN32)
  find_path(KV_PCAP_INCLUDE_DIR pcap/pcap.h)
  find_library(KV_PCAP_LIBRARY NAMES pcap)
  if(NOT KV_PCAP_INCLUDE_DIR OR NOT KV_PCAP_LIBRARY)
    message(FATAL_ERROR "libpcap was not found: install Debian's libpcap-dev "
                        "(apt-get install libpcap-dev)")
  endif()
  add_library(kv_pcap UNKNOWN IMPORTED GLOBAL)
  set_target_properties(kv_pcap PROPERTIES
    IMPORTED_LOCATION ${KV_PCAP_LIBRARY}
    INTERFACE_INCLUDE_DIRECTORIES ${KV_PCAP_INCLUDE_DIR})
  return()
endif()

set(KV_LIBPCAP_SOURCE_DIR "${PROJECT_SOURCE_DIR}/build/libpcap-source/libpcap" CACHE PATH
    "Unpacked libpcap source package for the Windows build")
if(NOT EXISTS "${KV_LIBPCAP_SOURCE_DIR}/CMakeLists.txt" OR
   NOT EXISTS "${KV_LIBPCAP_SOURCE_DIR}/pcap/pcap.h")
  message(FATAL_ERROR "The libpcap source is not in ${KV_LIBPCAP_SOURCE_DIR}: "
                      "`./project.sh setup` fetches Debian's source package there "
                      "(or set KV_LIBPCAP_SOURCE_DIR to an unpacked libpcap source)")
endif()
foreach(tool IN ITEMS flex bison)
  find_program(KV_${tool}_PROGRAM ${tool})
  if(NOT KV_${tool}_PROGRAM)
    message(FATAL_ERROR "Building libpcap needs ${tool}: apt-get install ${tool}")
  endif()
endforeach()

include(ExternalProject)
set(kv_libpcap_build_dir "${CMAKE_BINARY_DIR}/libpcap")
set(kv_libpcap_library "${kv_libpcap_build_dir}/libpcap.a")
# BUILD_SHARED_LIBS stays on: libpcap's MinGW branch sets properties on the
# shared target, so configuring without it fails. Only the static library is
# built. Every optional capture back end is off; its probes would otherwise
# pick up the build machine's own libraries through pkg-config.
ExternalProject_Add(kv_libpcap_build
  SOURCE_DIR "${KV_LIBPCAP_SOURCE_DIR}"
  BINARY_DIR "${kv_libpcap_build_dir}"
  CMAKE_ARGS
    -DCMAKE_TOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE}
    -DCMAKE_BUILD_TYPE=Release
    -DPCAP_TYPE=null
    -DBUILD_SHARED_LIBS=ON
    -DENABLE_REMOTE=OFF
    -DDISABLE_DBUS=ON
    -DDISABLE_RDMA=ON
    -DDISABLE_DAG=ON
    -DDISABLE_SEPTEL=ON
    -DDISABLE_SNF=ON
    -DDISABLE_TC=ON
    -DDISABLE_BLUETOOTH=ON
    -DDISABLE_NETMAP=ON
    -DDISABLE_DPDK=ON
  BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> --target pcap_static
  INSTALL_COMMAND ""
  BUILD_BYPRODUCTS "${kv_libpcap_library}"
  EXCLUDE_FROM_ALL ON)

# Only the public headers, so that nothing else in the source tree can shadow
# a system header for our code.
set(kv_libpcap_include_dir "${kv_libpcap_build_dir}-include")
file(COPY "${KV_LIBPCAP_SOURCE_DIR}/pcap" DESTINATION "${kv_libpcap_include_dir}"
     FILES_MATCHING PATTERN "*.h")

add_library(kv_pcap STATIC IMPORTED GLOBAL)
set_target_properties(kv_pcap PROPERTIES
  IMPORTED_LOCATION "${kv_libpcap_library}"
  INTERFACE_INCLUDE_DIRECTORIES "${kv_libpcap_include_dir}"
  INTERFACE_SYSTEM_INCLUDE_DIRECTORIES "${kv_libpcap_include_dir}"
  INTERFACE_LINK_LIBRARIES ws2_32)
add_dependencies(kv_pcap kv_libpcap_build)
