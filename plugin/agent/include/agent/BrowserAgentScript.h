// The browser agent: the script the plug-in injects into every page, built from plugin/agent.
#pragma once

#include <cstddef>

namespace websurface {

// One line of plain ASCII; its only backslashes begin \n, \r or \b inside string literals.
// Evaluating it defines the agent; window.__initTavlin(options) starts it.
extern const char* const browserAgentScript;

// strlen(browserAgentScript).
extern const std::size_t browserAgentScriptLength;

}  // namespace websurface
