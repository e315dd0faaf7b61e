# What `cmake --install` lays out, and the package config for host authors:
#
#   bin/                    rilohost (Rilohost.exe) and tracksim
#   lib/                    the plugin; libkestrovalin_host.a for host authors
#   include/kestrovalin/    rilo_plugin.h, version.h, host/ (the host support)
#   lib/cmake/kestrovalin/  kestrovalinConfig.cmake with its version file
#   share/doc/kestrovalin/  README, CHANGELOG, LICENSE and the samples
#   QUICKSTART.md           at the root: what a user does first
#
# The package exports kestrovalin::host_interface (the header alone),
# kestrovalin::host_support (the loader and the host callbacks) and
# kestrovalin::plugin, an imported module whose file is kestrovalin_PLUGIN.
include(CMakePackageConfigHelpers)

set(KV_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/kestrovalin)

# The plugin is loaded by path, never linked: the file alone, as built (no
# import library, no rpath rewrite).
install(PROGRAMS $<TARGET_FILE:kestrovalin> DESTINATION ${CMAKE_INSTALL_LIBDIR})

install(TARGETS kv_plugin_interface kv_host_support EXPORT kestrovalinTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/kestrovalin/rilo_plugin.h
              ${PROJECT_BINARY_DIR}/generated/kestrovalin/version.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kestrovalin)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/host/include/kestrovalin/host
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kestrovalin)

if(KV_BUILD_TOOLS)
  install(TARGETS rilohost tracksim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/CHANGELOG.md ${PROJECT_SOURCE_DIR}/LICENSE
  DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${PROJECT_SOURCE_DIR}/QUICKSTART.md DESTINATION .)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/samples DESTINATION ${CMAKE_INSTALL_DOCDIR}
  PATTERN .gitattributes EXCLUDE)

install(EXPORT kestrovalinTargets NAMESPACE kestrovalin:: DESTINATION ${KV_INSTALL_CMAKEDIR})

# The plugin's file name is known only at generate time: the config is
# configured first, then its generator expression resolved.
set(KV_INSTALL_PLUGIN ${CMAKE_INSTALL_LIBDIR}/$<TARGET_FILE_NAME:kestrovalin>)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/packaging/kestrovalinConfig.cmake.in
  ${PROJECT_BINARY_DIR}/packaging/kestrovalinConfig.cmake.configured
  INSTALL_DESTINATION ${KV_INSTALL_CMAKEDIR}
  PATH_VARS KV_INSTALL_PLUGIN)
file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/packaging/kestrovalinConfig.cmake
  INPUT ${PROJECT_BINARY_DIR}/packaging/kestrovalinConfig.cmake.configured)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/packaging/kestrovalinConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/packaging/kestrovalinConfig.cmake
              ${PROJECT_BINARY_DIR}/packaging/kestrovalinConfigVersion.cmake
  DESTINATION ${KV_INSTALL_CMAKEDIR})
