# The simulator's libraries sit below its program: no target under host/ but the program
# (host/app) has host/app on its include path, includes one of its files by a relative
# path, or takes a target of the program or the command-line library the program alone uses
# (CLI11). Checked as the
# build is configured, so that a breach fails every build, not only a test run.
function(check_host_layers host_dir)
  set(app_dir ${host_dir}/app)
  get_property(app_targets DIRECTORY ${app_dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(folders DIRECTORY ${host_dir} PROPERTY SUBDIRECTORIES)
  foreach(folder IN LISTS folders)
    if(folder STREQUAL app_dir)
      continue()
    endif()
    get_property(targets DIRECTORY ${folder} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
      foreach(property INCLUDE_DIRECTORIES INTERFACE_INCLUDE_DIRECTORIES)
        get_target_property(dirs ${target} ${property})
        foreach(dir IN LISTS dirs)
          file(REAL_PATH ${dir} real BASE_DIRECTORY ${folder})
          if(real STREQUAL app_dir OR real MATCHES "^${app_dir}/")
            message(FATAL_ERROR "${target} (${folder}) has the program's folder ${real} on its "
                                "include path: a library must not include the program above it")
          endif()
        endforeach()
      endforeach()
      foreach(property LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
        get_target_property(libraries ${target} ${property})
        foreach(library IN LISTS libraries)
          if(library IN_LIST app_targets)
            message(FATAL_ERROR "${target} (${folder}) takes ${library}, a target of the program "
                                "(host/app): a library must not depend on the program above it")
          endif()
        endforeach()
        if(libraries MATCHES "CLI11::CLI11")
          message(FATAL_ERROR "${target} (${folder}) takes CLI11: only the program (host/app) "
                              "reads the command line; a service declares its options as data "
                              "(panelhost/run_service.h)")
        endif()
      endforeach()
    endforeach()
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${folder}/*.h ${folder}/*.cpp)
    foreach(source IN LISTS sources)
      file(STRINGS ${source} includes REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]([^\">]*/)?app/")
      if(includes)
        message(FATAL_ERROR "${source} includes a file of the program: ${includes}")
      endif()
    endforeach()
  endforeach()
endfunction()
