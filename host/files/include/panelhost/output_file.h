// Writing the simulator's output files (a recording): every write and the close checked, so
// that a file that cannot be written is told, with the reason, rather than lost silently.
#pragma once

#include <cstdint>
#include <string>

namespace panelhost {

class output_file {
 public:
  output_file() = default;
  output_file(const output_file&) = delete;
  output_file& operator=(const output_file&) = delete;
  ~output_file();

  // Creates `path`, or empties it, when it is a regular file or none yet. A device, a FIFO
  // or a socket is refused before a byte is written, and opening never waits (for a FIFO's
  // reader, ...). False with `error` ("path: why") otherwise.
  bool open(const std::string& path, std::string& error);
  // Writes all of `text`. False with `error` when the system refuses a byte of it (a full
  // disk, a file size limit); the file is then cut back to what the writes before left, so
  // that it ends where the last whole write ended, and closed.
  bool write(const std::string& text, std::string& error);
  // Closes the file; false with `error` when what was written did not reach it whole.
  bool close(std::string& error);
  bool isOpen() const;

 private:
#ifdef _WIN32
  void* handle_ = nullptr;
#else
  int fd_ = -1;
#endif
  std::string path_;
  std::uint64_t written_ = 0;  // the bytes of the writes that succeeded
};

}  // namespace panelhost
