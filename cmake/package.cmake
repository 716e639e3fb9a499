# The package vexa_panel that `cmake --install` writes: the targets vexa::boundary,
# vexa::strings, vexa::platform and vexa::framework, and vexa_add_panel_module with its
# templates (installed by framework/). Every path in it is relative to the prefix, so the
# installed tree may be moved.
include(CMakePackageConfigHelpers)
install(EXPORT vexa_panel_targets NAMESPACE vexa:: FILE vexa_panelTargets.cmake
        DESTINATION ${VEXA_PANEL_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/vexa_panelConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/vexa_panelConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/vexa_panelConfigVersion.cmake
        DESTINATION ${VEXA_PANEL_CMAKE_DIR})
