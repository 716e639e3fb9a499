// Reading the simulator's input files (router configuration, layout, scenario) whole, with
// one set of refusals for every reader.
#pragma once

#include <cstddef>
#include <string>

namespace panelhost {

// Reads the file at `path` into `text` when it is a regular file of at most `maxBytes`
// bytes. A device, a FIFO or a socket is refused before any byte is read (opening does not
// wait for a FIFO's writer), so neither /dev/zero nor a pipe nobody writes to holds a
// reader. False with `error` set to "path: what" otherwise; `kind` names the file in the
// message of the limit ("a scenario").
bool readInputFile(const std::string& path, std::size_t maxBytes, const char* kind,
                   std::string& text, std::string& error);

// "origin: larger than 2 MiB, the most a scenario may hold": the refusal of a text past
// `maxBytes`, from a file or not.
std::string inputTooLarge(const std::string& origin, std::size_t maxBytes, const char* kind);

}  // namespace panelhost
