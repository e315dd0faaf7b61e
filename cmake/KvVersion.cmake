# kv_version: the generated header kestrovalin/version.h, carrying the version
# of project() into the code. project() is the single source of the version.
configure_file(${CMAKE_CURRENT_LIST_DIR}/templates/version.h.in
  ${PROJECT_BINARY_DIR}/generated/kestrovalin/version.h @ONLY)
add_library(kv_version INTERFACE)
target_include_directories(kv_version INTERFACE ${PROJECT_BINARY_DIR}/generated)
