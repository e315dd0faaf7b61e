# Helpers for the two kinds of target that recur across the tree.

# kv_add_core_library(<name> SOURCES <files...>)
#
# A static library of the plugin's core, linked into the shared plugin: built
# position-independent, with hidden symbols so that nothing of it is exported
# from the plugin. It exports only its own include folder, ./include, whose
# headers are included as <kestrovalin/<module>/...>.
function(kv_add_core_library name)
  cmake_parse_arguments(L "" "" "SOURCES" ${ARGN})
  add_library(${name} STATIC ${L_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
  target_link_libraries(${name} PRIVATE kv_build_options)
  set_target_properties(${name} PROPERTIES
    POSITION_INDEPENDENT_CODE ON
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
endfunction()

# kv_add_plugin_host(<name> SOURCES <files...> [LIBRARIES <libs...>]
#                    [OUTPUT_DIRECTORY <dir>] [BUILT_PLUGIN])
#
# An executable that loads the plugin as the host does. It links the host
# stand-in (kv_host, whose objects define the two callbacks) and exports the
# callbacks: on Linux through ENABLE_EXPORTS; on Windows the plugin imports
# them from the module named Rilohost.exe, so the executable takes that name,
# in a folder of its own (OUTPUT_DIRECTORY, by default one named after the
# target) so that several such executables can coexist.
# BUILT_PLUGIN: it is handed the built plugin's path as KV_PLUGIN_PATH.
function(kv_add_plugin_host name)
  cmake_parse_arguments(H "BUILT_PLUGIN" "OUTPUT_DIRECTORY" "SOURCES;LIBRARIES" ${ARGN})
  add_executable(${name} ${H_SOURCES})
  target_link_libraries(${name} PRIVATE kv_build_options kv_host ${H_LIBRARIES})
  if(H_BUILT_PLUGIN)
    target_compile_definitions(${name} PRIVATE KV_PLUGIN_PATH="$<TARGET_FILE:kestrovalin>")
    add_dependencies(${name} kestrovalin)
  endif()
  if(WIN32)
    if(NOT H_OUTPUT_DIRECTORY)
      set(H_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/${name})
    endif()
    set_target_properties(${name} PROPERTIES
      OUTPUT_NAME Rilohost
      RUNTIME_OUTPUT_DIRECTORY ${H_OUTPUT_DIRECTORY})
  else()
    set_target_properties(${name} PROPERTIES ENABLE_EXPORTS ON)
  endif()
endfunction()
