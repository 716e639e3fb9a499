#include <new>

#include "source_buttons.h"
#include "vexa/load_vexa_client_script.h"

extern "C" vexa_client_callback* load_vexa_client_script(script_host* host, const char* path) {
  try {
    return new (std::nothrow) source_buttons(host, path);
  } catch (...) {
    // The start-up failed part-way; the host gets no object.
    return nullptr;
  }
}
