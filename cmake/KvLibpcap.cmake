# kv_pcap: libpcap for the tools.
#
# Every build compiles Debian's libpcap source package, unpacked by
# `./project.sh setup` into build/libpcap-source/libpcap, in file-only mode
# (no capture driver: it reads and writes pcap and pcapng files only) and
# links its static library into the executables that need it. The plugin
# never links it. Static and without capture back ends, libpcap adds no
# library for the tools to load when they start (Debian's shared libpcap
# brings eight, D-Bus and systemd among them), and is called directly.
if(TARGET kv_pcap)
  return()
endif()

set(KV_LIBPCAP_SOURCE_DIR "${PROJECT_SOURCE_DIR}/build/libpcap-source/libpcap" CACHE PATH
    "Unpacked libpcap source package")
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

# The source is built from a copy in the build folder, in which reading a
# capture from a C stream (pcap_fopen_offline_with_tstamp_precision) and
# writing one to a C stream (pcap_dump_fopen) are exported on Windows too.
# libpcap keeps them internal there because a DLL's C runtime may differ from
# its caller's; this static library shares the executable's. Its stand-ins for
# Windows callers, the handle-based opens, wrap the handle in a stream of
# their own: the read open does not close it when it refuses the file, the
# write open closes it (and so the caller's handle) on some failures only.
# On Windows the capture file readers also read what their stream's buffer
# holds without the C runtime's lock (kv-buffered-read.h), as glibc's
# readers do with the lock left to the caller.
set(kv_libpcap_copy_dir "${CMAKE_BINARY_DIR}/libpcap-source")
file(COPY "${KV_LIBPCAP_SOURCE_DIR}/" DESTINATION "${kv_libpcap_copy_dir}"
     REGEX "/(savefile\\.c|sf-pcap\\.c|sf-pcapng\\.c|pcap/pcap\\.h)$" EXCLUDE)
# In `var`, the text of the source's `file`, `old` becomes `new`; a source
# without `old` stops the configuration.
function(kv_libpcap_replace var file old new)
  string(FIND "${${var}}" "${old}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${KV_LIBPCAP_SOURCE_DIR}/${file} is not the libpcap source this build "
                        "knows: its patches for the tools do not apply")
  endif()
  string(REPLACE "${old}" "${new}" text "${${var}}")
  set(${var} "${text}" PARENT_SCOPE)
endfunction()
# Writes `text` as the copy's `file` unless it holds that already.
function(kv_libpcap_write file text)
  set(written "")
  if(EXISTS "${kv_libpcap_copy_dir}/${file}")
    file(READ "${kv_libpcap_copy_dir}/${file}" written)
  endif()
  if(NOT written STREQUAL text)
    file(WRITE "${kv_libpcap_copy_dir}/${file}" "${text}")
  endif()
endfunction()
file(READ "${KV_LIBPCAP_SOURCE_DIR}/savefile.c" kv_savefile)
kv_libpcap_replace(kv_savefile savefile.c
  "static pcap_t *pcap_fopen_offline_with_tstamp_precision(FILE *, u_int, char *);\n" "")
kv_libpcap_replace(kv_savefile savefile.c
  "#ifdef _WIN32\nstatic\n#endif\npcap_t *\npcap_fopen_offline_with_tstamp_precision("
  "pcap_t *\npcap_fopen_offline_with_tstamp_precision(")
kv_libpcap_write(savefile.c "${kv_savefile}")
file(READ "${KV_LIBPCAP_SOURCE_DIR}/sf-pcap.c" kv_sf_pcap)
kv_libpcap_replace(kv_sf_pcap sf-pcap.c
  "static pcap_dumper_t *pcap_dump_fopen(pcap_t *p, FILE *f);\n" "")
kv_libpcap_replace(kv_sf_pcap sf-pcap.c
  "#ifdef _WIN32\nstatic\n#endif /* _WIN32 */\npcap_dumper_t *\npcap_dump_fopen("
  "pcap_dumper_t *\npcap_dump_fopen(")
file(READ "${KV_LIBPCAP_SOURCE_DIR}/sf-pcapng.c" kv_sf_pcapng)
if(WIN32)
  kv_libpcap_replace(kv_sf_pcap sf-pcap.c
    "#include \"sf-pcap.h\"\n" "#include \"sf-pcap.h\"\n#include \"kv-buffered-read.h\"\n")
  kv_libpcap_replace(kv_sf_pcapng sf-pcapng.c
    "#include \"sf-pcapng.h\"\n" "#include \"sf-pcapng.h\"\n#include \"kv-buffered-read.h\"\n")
  file(READ "${CMAKE_CURRENT_LIST_DIR}/libpcap/kv-buffered-read.h" kv_buffered_read)
  kv_libpcap_write(kv-buffered-read.h "${kv_buffered_read}")
endif()
kv_libpcap_write(sf-pcap.c "${kv_sf_pcap}")
kv_libpcap_write(sf-pcapng.c "${kv_sf_pcapng}")
file(READ "${KV_LIBPCAP_SOURCE_DIR}/pcap/pcap.h" kv_pcap_h)
kv_libpcap_replace(kv_pcap_h pcap/pcap.h
  "  #ifndef BUILDING_PCAP\n    #define pcap_fopen_offline_with_tstamp_precision(f,p,b) \\\n\tpcap_hopen_offline_with_tstamp_precision(_get_osfhandle(_fileno(f)), p, b)\n"
  "  PCAP_API pcap_t  *pcap_fopen_offline_with_tstamp_precision(FILE *, u_int, char *);\n  #ifndef BUILDING_PCAP\n")
kv_libpcap_replace(kv_pcap_h pcap/pcap.h
  "  #ifndef BUILDING_PCAP\n    #define pcap_dump_fopen(p,f) \\\n\tpcap_dump_hopen(p, _get_osfhandle(_fileno(f)))\n  #endif\n"
  "  PCAP_API pcap_dumper_t *pcap_dump_fopen(pcap_t *, FILE *fp);\n")
kv_libpcap_write(pcap/pcap.h "${kv_pcap_h}")

include(ExternalProject)
set(kv_libpcap_build_dir "${CMAKE_BINARY_DIR}/libpcap-build")
set(kv_libpcap_library "${kv_libpcap_build_dir}/libpcap.a")
# BUILD_SHARED_LIBS stays on: libpcap's MinGW branch sets properties on the
# shared target, so configuring without it fails. Only the static library is
# built. Every optional capture back end is off; its probes would otherwise
# pick up the build machine's own libraries through pkg-config.
ExternalProject_Add(kv_libpcap_build
  SOURCE_DIR "${kv_libpcap_copy_dir}"
  BINARY_DIR "${kv_libpcap_build_dir}"
  CMAKE_ARGS
    -DCMAKE_TOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE}
    -DCMAKE_C_COMPILER=${CMAKE_C_COMPILER}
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
  # The copy's sources change when this file's patches do: libpcap's own
  # build decides what to recompile, which for an unchanged copy is nothing.
  BUILD_ALWAYS ON
  INSTALL_COMMAND ""
  BUILD_BYPRODUCTS "${kv_libpcap_library}"
  EXCLUDE_FROM_ALL ON)

# Only the public headers, so that nothing else in the source tree can shadow
# a system header for our code.
set(kv_libpcap_include_dir "${kv_libpcap_build_dir}-include")
file(COPY "${kv_libpcap_copy_dir}/pcap" DESTINATION "${kv_libpcap_include_dir}"
     FILES_MATCHING PATTERN "*.h")

add_library(kv_pcap STATIC IMPORTED GLOBAL)
set_target_properties(kv_pcap PROPERTIES
  IMPORTED_LOCATION "${kv_libpcap_library}"
  INTERFACE_INCLUDE_DIRECTORIES "${kv_libpcap_include_dir}"
  INTERFACE_SYSTEM_INCLUDE_DIRECTORIES "${kv_libpcap_include_dir}")
if(WIN32)
  set_target_properties(kv_pcap PROPERTIES INTERFACE_LINK_LIBRARIES kv_delayed_ws2_32)
endif()
add_dependencies(kv_pcap kv_libpcap_build)
