// The plug-in's log: each line goes to the engine's callback of its level, if one is set.
#pragma once

#include <string>

#include "WebSurfacePlugin.h"

namespace websurface {

// Any thread; a null callback drops that level's lines.
void setLogFunctions(LogCallback info, LogCallback warning, LogCallback error);

void logInfo(std::string message);
void logWarning(std::string message);
void logError(std::string message);

}  // namespace websurface
