// What the WebKit engine made of this machine's GL and which rendering settings it gave
// the web engine for it (read by WebKit's processes from the environment).
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/abi.h"

namespace platform::testing {

enum class GlRenderer { Unknown, Software, Hardware };

using RenderingSettings = std::vector<std::pair<std::string, std::string>>;

// The GL the EGL stack reports, from the extensions of each device it lists (empty: it
// lists none, or cannot list them).
PLATFORM_API GlRenderer glRendererOf(const std::vector<std::string>& deviceExtensions);
// The settings the engine chooses for a GL.
PLATFORM_API RenderingSettings renderingSettingsFor(GlRenderer gl);

// This process: the GL found when the engine prepared it, and the settings it put into the
// environment then (a variable the environment had already keeps its value and is not
// listed). Both are empty (Unknown) before webkit::initialize.
PLATFORM_API GlRenderer detectedGlRenderer();
PLATFORM_API RenderingSettings appliedRenderingSettings();

// Before webkit::initialize: the engine keeps its own defaults in this process (the
// reference benchmarks compare the chosen settings with).
PLATFORM_API void keepEngineRenderingDefaults();

}  // namespace platform::testing
