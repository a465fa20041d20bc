// The web engine's rendering settings for this machine's GL, put into the environment
// that WebKit's processes read when they start.
#pragma once

namespace platform::web::webkit::detail {

// Once per process, in its first steps (before GTK and WebKit start threads of their own;
// WebKit's memory scavenger already runs from the library's load): finds the GL and puts
// the settings chosen for it into the environment. Later calls do nothing.
void prepareRendering();

}  // namespace platform::web::webkit::detail
