# Flags that make two builds of one commit byte-identical, wherever and whenever they run.

# No build or source folder in any binary (__FILE__ in assertions, debug information). Off in
# the everyday builds, whose debuggers and sanitizer reports want the real paths.
if(VUR_REPRODUCIBLE)
  add_compile_options(-ffile-prefix-map=${CMAKE_BINARY_DIR}=build
                      -ffile-prefix-map=${PROJECT_SOURCE_DIR}=.)
endif()
if(WIN32)
  # GNU ld stamps a PE file with the time of the link (and a checksum over it) by default.
  add_link_options(-Wl,--no-insert-timestamp)
endif()
