// The process's one-time network set-up, shared by the downloads and the web engine.
#pragma once

namespace platform::networking {

// GLib registers its types and loads its network modules (proxy resolvers with their
// settings and bus connections, TLS, name resolution) on first use, under process-wide
// locks. A download thread doing so while the UI thread starts the web engine can
// deadlock the two for good. Done once, on the first caller's thread: a process calls it
// before it starts threads that use the network.
void prepare();

}  // namespace platform::networking
