// The page-side texts the plug-in injects, built once when the library loads.
#pragma once

#include <string>

#ifndef WEBSURFACE_WITHOUT_AGENT
#include "agent/BrowserAgentScript.h"
#endif

namespace websurface {

#ifdef WEBSURFACE_WITHOUT_AGENT
extern const char* const browserAgentScript;
#endif
extern const std::string iframeWatcherScript;
extern const std::string escapedBrowserAgentScript;
extern const std::string iframeBrowserAgentInjectionScript;

// The agent text made fit to stand inside a single-quoted script string.
std::string escapeForSingleQuotedScript(std::string script);

}  // namespace websurface
