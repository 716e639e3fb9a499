#include <new>

#include "my_panel.h"
#include "vexa/load_vexa_client_script.h"

// The module's one export: the host calls it to make the panel's script.
extern "C" vexa_client_callback* load_vexa_client_script(script_host* host, const char* path) {
  try {
    return new (std::nothrow) my_panel(host, path);
  } catch (...) {
    return nullptr;
  }
}
