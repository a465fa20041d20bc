// The page-side texts the plug-in injects, built once when the library loads.
#pragma once

#include <string>

#include "agent/BrowserAgentScript.h"

namespace websurface {

extern const std::string iframeWatcherScript;
extern const std::string escapedBrowserAgentScript;
extern const std::string iframeBrowserAgentInjectionScript;

// The agent text made fit to stand inside a single-quoted script string.
std::string escapeForSingleQuotedScript(std::string script);

}  // namespace websurface
