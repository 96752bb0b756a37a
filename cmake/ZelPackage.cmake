# The installable package: exported targets, a CMake package configuration and a pkg-config file.
include(CMakePackageConfigHelpers)

set_target_properties(zelStoragePlugin_headers PROPERTIES EXPORT_NAME headers)

# Consumers need the Xerces-C release line the build was made with, or a later one.
string(REGEX MATCH "^[0-9]+\\.[0-9]+" ZEL_XERCES_MIN_VERSION "${XercesC_VERSION}")
if(NOT ZEL_XERCES_MIN_VERSION)
  message(FATAL_ERROR "the Xerces-C version (\"${XercesC_VERSION}\") is not known")
endif()

install(EXPORT zelStoragePluginTargets
        NAMESPACE zelStoragePlugin::
        FILE zelStoragePluginTargets.cmake
        DESTINATION ${ZEL_INSTALL_CMAKEDIR})
configure_package_config_file(
  ${CMAKE_CURRENT_LIST_DIR}/zelStoragePluginConfig.cmake.in
  ${PROJECT_BINARY_DIR}/zelStoragePluginConfig.cmake
  INSTALL_DESTINATION ${ZEL_INSTALL_CMAKEDIR})
write_basic_package_version_file(
  ${PROJECT_BINARY_DIR}/zelStoragePluginConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/zelStoragePluginConfig.cmake
              ${PROJECT_BINARY_DIR}/zelStoragePluginConfigVersion.cmake
        DESTINATION ${ZEL_INSTALL_CMAKEDIR})

# The pkg-config file finds the prefix from its own place, so that the
# installed tree may be moved as a whole.
set(ZEL_INSTALL_PKGCONFIGDIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
file(RELATIVE_PATH ZEL_PKGCONFIG_TO_PREFIX
     ${CMAKE_INSTALL_PREFIX}/${ZEL_INSTALL_PKGCONFIGDIR} ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" ZEL_PKGCONFIG_TO_PREFIX "${ZEL_PKGCONFIG_TO_PREFIX}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/zelStoragePlugin.pc.in
               ${PROJECT_BINARY_DIR}/zelStoragePlugin.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/zelStoragePlugin.pc DESTINATION ${ZEL_INSTALL_PKGCONFIGDIR})
