// What the file readers and writers say of a path that names no regular file.
#pragma once

namespace panelhost {

// Follows the path: a FIFO, a device or a socket is never read or written, so that no open
// waits for a peer.
inline constexpr char kNotRegularFile[] = ": is not a regular file (a device, a FIFO or a socket)";

}  // namespace panelhost
