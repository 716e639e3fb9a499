// Rules for the texts the simulator reads from files, scenarios and the operator, shared so
// that every reader refuses the same things and quotes them the same way.
#pragma once

#include <string>

namespace panelhost::detail {

// Holds a character below 32 (line break, tab, NUL, ...) or DEL. Such a name would break or
// cut short the command texts it ends up in.
bool hasControlCharacter(const std::string& text);

// `text` for a message: at most a short prefix (cut at a character boundary, "..." marking
// the cut), with control characters written as \xNN, so that neither a huge token nor a line
// break gets into a message.
std::string clipped(const std::string& text);

// clipped(text) in double quotes.
std::string inQuotes(const std::string& text);

}  // namespace panelhost::detail
