// Removing a folder of the module's copies, and what may be removed, without ever following a
// link: a symbolic link, or on Windows any reparse point (a junction too), is removed itself,
// never what it points to.
#pragma once

#include <filesystem>

namespace panelhost {

enum class entry_kind { missing, folder, link, other };

// What `path` itself is, a link not followed (on Windows: a reparse point is a link).
entry_kind entryKind(const std::filesystem::path& path);

// Removes `path` and, when it is a real folder, everything in it, depth first. A link met
// anywhere, `path` included, is removed as a link, or left where the system cannot remove
// it without following it (Wine: a Linux link to a folder, which keeps the folder holding
// it too). Whatever cannot be removed is left; at most kRemovalDepth folders deep are
// entered (a deeper tree is left in part).
constexpr int kRemovalDepth = 32;
void removeTree(const std::filesystem::path& path);

}  // namespace panelhost
