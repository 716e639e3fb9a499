# Debian's standalone Asio (libasio-dev) is headers only, with no CMake package; this gives
# it the imported target asio::asio, the same for the web page, the Ember+ link and their
# tests so that every translation unit sees one configuration of Asio.
find_path(ASIO_INCLUDE_DIR asio.hpp)
include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(asio REQUIRED_VARS ASIO_INCLUDE_DIR)
if(asio_FOUND AND NOT TARGET asio::asio)
  find_package(Threads REQUIRED)
  add_library(asio::asio INTERFACE IMPORTED GLOBAL)
  target_include_directories(asio::asio SYSTEM INTERFACE ${ASIO_INCLUDE_DIR})
  # Asio would pair aligned_alloc with operator new in its handler memory (AddressSanitizer
  # reports it); plain operator new and delete throughout.
  target_compile_definitions(asio::asio INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED
                                                  ASIO_DISABLE_STD_ALIGNED_ALLOC)
  target_link_libraries(asio::asio INTERFACE Threads::Threads)
  if(WIN32)
    # Winsock 2 as from Windows 7, with the extensions (AcceptEx) Asio's proactor uses.
    target_compile_definitions(asio::asio INTERFACE _WIN32_WINNT=0x0601 WIN32_LEAN_AND_MEAN
                                                    NOMINMAX)
    target_link_libraries(asio::asio INTERFACE ws2_32 mswsock)
  endif()
endif()
