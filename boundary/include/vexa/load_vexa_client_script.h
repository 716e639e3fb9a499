// The module's one exported function.
#pragma once

#include "vexa/abi.h"
#include "vexa/script_host.h"
#include "vexa/vexa_client_callback.h"

// Creates the panel script. `host` is borrowed and must stay valid, and accept hostCommand
// calls, from inside this call until the object has been ended through entry 0; `path` (the
// base path of the layout file) is copied during the call. The result is owned by the host,
// which ends it with vexaDeleteScript; null when no memory could be had. No exception leaves
// it.
extern "C" VEXA_SCRIPT_EXPORT vexa_client_callback* load_vexa_client_script(script_host* host,
                                                                            const char* path);

// The factory's type, for hosts that look it up by name.
using load_vexa_client_script_fn = vexa_client_callback* (*)(script_host*, const char*);
