// How the host and a panel module meet in machine terms: the export of the factory, the
// calling convention of the virtual operations, and the form of the script's table of
// virtual operations.
//
// The platform's host is a 32-bit Windows program built by Microsoft's compiler. It calls a
// script through a table whose entry 0 ends the script (`delete script`: MSVC's scalar
// deleting destructor, __thiscall, one unsigned flags argument, bit 0 set: free the object
// too) and whose entry 1 is notify. A virtual destructor gives that entry under MSVC, but two
// entries under g++, which would move notify to entry 2. So on every compiler but MSVC's the
// script interface declares entry 0 itself, as an ordinary virtual operation of MSVC's form
// (vexa_client_callback::deleteScript), and the table is the same on every build: entry 0
// ends the script, entry 1 is notify. Linux builds take the same form, so that one rule holds
// for every module and host of this project.
#pragma once

// 1 when the compiler lays tables out as MSVC does (MSVC itself, or clang in MSVC mode):
// there a virtual destructor is entry 0 in the form the host calls.
#if defined(_MSC_VER)
#define VEXA_ABI_MSVC_TABLE 1
#else
#define VEXA_ABI_MSVC_TABLE 0
#endif

// The convention of every virtual operation across the boundary: __thiscall on 32-bit
// Windows (what MSVC uses for member functions, and mingw's g++ too), the platform's
// default for member functions elsewhere.
#if defined(_WIN32) && (defined(__i386__) || defined(_M_IX86))
#define VEXA_THISCALL __thiscall
#else
#define VEXA_THISCALL
#endif

// The factory's linkage: exported from the module, plain C name, default convention (cdecl).
#if defined(_WIN32)
#if defined(VUR_BUILDING_MODULE)
#define VEXA_SCRIPT_EXPORT __declspec(dllexport)
#else
#define VEXA_SCRIPT_EXPORT
#endif
#else
#define VEXA_SCRIPT_EXPORT __attribute__((visibility("default")))
#endif
