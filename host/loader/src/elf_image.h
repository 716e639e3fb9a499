// Whether a module file's bytes hold all that this system's loader maps from them: an ELF
// file of the host's own class and byte order whose headers, and every loadable segment's
// bytes, lie inside the file. The loader maps a segment past the end of a file cut short, and
// the first touch of it ends the process (SIGBUS): such a file is refused before it is loaded.
#pragma once

#include <string>

namespace panelhost {

// Empty for a whole module; otherwise why it is not, ready to follow the path (": ...").
std::string elfImageFault(const std::string& bytes);

}  // namespace panelhost
