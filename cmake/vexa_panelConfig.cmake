# find_package(vexa_panel CONFIG): the panel framework's targets and the function that
# builds a panel module from them.
include(${CMAKE_CURRENT_LIST_DIR}/vexa_panelTargets.cmake)
# A DLL's version resource needs the RC language, enabled here in the finding directory.
if(WIN32)
  enable_language(RC)
endif()
include(${CMAKE_CURRENT_LIST_DIR}/vexa_add_panel_module.cmake)
