// The panel host as the module sees it: one object whose one used entry is hostCommand.
#pragma once

// The host owns this object; it outlives the script object created for it, and the module
// never deletes it (hence the protected, non-virtual destructor).
class script_host {
 public:
  // First entry of the table of virtual operations; the module never calls it. It is not a
  // destructor, so hostCommand is the second entry under both the g++ and the MSVC ABI.
  virtual int hostInterfaceVersion() const = 0;

  // Called by the module only from inside the factory, notify and the destructor, on the
  // host's calling thread, and returns before the module goes on.
  // code 0: `text` (NUL-terminated, owned by the module, valid for this call only) is a
  //   command; the result is null or a NUL-terminated reply owned by the host, which stays
  //   valid until the module hands it back with code 5 (see vexa_script_helper for which
  //   replies are handed back).
  // code 5: `text` is a reply this host returned; the host releases it; null is ignored. The
  //   result is ignored.
  virtual char* hostCommand(const char* text, int code) = 0;

 protected:
  ~script_host() = default;
};

enum : int {
  kHostCommandExecute = 0,
  kHostCommandRelease = 5,
};
