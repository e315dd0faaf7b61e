# Compile options shared by every target of ours.
#
# Floating point must match bit for bit across builds and platforms: no
# contraction into fused multiply-add, no fast-math, no host-specific ISA.
# x86-64 implies SSE2, so single-precision steps stay single.
add_library(kv_build_options INTERFACE)
target_compile_options(kv_build_options INTERFACE
  -ffp-contract=off
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion)
if(KV_WARNINGS_AS_ERRORS)
  target_compile_options(kv_build_options INTERFACE -Werror)
endif()
# Reproducible binaries: the same commit built in another folder, at another
# time, gives the same bytes. Source and build paths are written relative, and
# the PE header carries no link time.
target_compile_options(kv_build_options INTERFACE
  -ffile-prefix-map=${PROJECT_SOURCE_DIR}/=
  -ffile-prefix-map=${PROJECT_BINARY_DIR}/=)
if(WIN32)
  target_link_options(kv_build_options INTERFACE -Wl,--no-insert-timestamp)
  # An executable's sections start on page boundaries in the file as in
  # memory, so that Wine maps them from the file and reads the pages a run
  # touches, instead of copying the whole image (5 MB for Rilohost.exe, 700
  # page faults) into memory at each start. The plugin keeps the linker's
  # default layout.
  target_link_options(kv_build_options INTERFACE
    $<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:-Wl,--file-alignment=4096>)
endif()

foreach(flag IN ITEMS -ffast-math -march=native -Ofast)
  if(CMAKE_CXX_FLAGS MATCHES "${flag}" OR CMAKE_C_FLAGS MATCHES "${flag}")
    message(FATAL_ERROR "${flag} breaks bit-exact results; remove it from the compiler flags")
  endif()
endforeach()

if(WIN32)
  # Stand-alone binaries: the C++ runtime and winpthread are linked in, so the
  # DLL imports only system DLLs and Rilohost.exe, and executables run under
  # Wine without extra DLLs beside them.
  target_link_options(kv_build_options INTERFACE -static)
endif()
