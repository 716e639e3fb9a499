#include <new>

#include "vexa/load_vexa_client_script.h"
#include "vexa/orvel.h"

extern "C" vexa_client_callback* load_vexa_client_script(script_host* host, const char* path) {
  try {
    return new (std::nothrow) orvel(host, path);
  } catch (...) {
    // The start-up failed part-way; the host gets no object.
    return nullptr;
  }
}
