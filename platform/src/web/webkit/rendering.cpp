// Where the GL is a software renderer (no GPU), WebKit's defaults paint and composite
// through it on more threads than the frames need, which costs CPU for nothing: there,
// pages are painted by Skia on the CPU and the software GL rasterises on two threads.
// With a GPU the engine keeps its own defaults. WebKit reads these settings from the
// environment (its web processes inherit the one they are started with), so they go into
// it once, early, before GTK and WebKit start their threads; every view of the process
// gets them, 2D views in a window included. A variable already set keeps its value.
#include "rendering.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <glib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/testing/web_rendering.h"

namespace platform::web::webkit::detail {

using platform::testing::GlRenderer;
using platform::testing::RenderingSettings;

namespace {

struct State {
    std::once_flag prepared;
    bool keepDefaults = false;
    GlRenderer gl = GlRenderer::Unknown;
    RenderingSettings applied;
};

State& state() {
    static auto* s = new State();
    return *s;
}

bool hasExtension(const char* list, const char* name) {
    std::istringstream words(list ? list : "");
    std::string word;
    while (words >> word)
        if (word == name) return true;
    return false;
}

// The extensions of each GL device the EGL stack lists. Listing them starts no driver
// (and no thread).
std::vector<std::string> eglDeviceExtensions() {
    const char* client = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    if (!hasExtension(client, "EGL_EXT_device_enumeration") || !hasExtension(client, "EGL_EXT_device_query"))
        return {};
    auto queryDevices = reinterpret_cast<PFNEGLQUERYDEVICESEXTPROC>(eglGetProcAddress("eglQueryDevicesEXT"));
    auto queryString = reinterpret_cast<PFNEGLQUERYDEVICESTRINGEXTPROC>(eglGetProcAddress("eglQueryDeviceStringEXT"));
    if (!queryDevices || !queryString) return {};
    EGLint count = 0;
    if (!queryDevices(0, nullptr, &count) || count <= 0) return {};
    std::vector<EGLDeviceEXT> devices(static_cast<std::size_t>(count));
    if (!queryDevices(count, devices.data(), &count)) return {};
    std::vector<std::string> extensions;
    for (EGLint i = 0; i < count; ++i) {
        const char* list = queryString(devices[static_cast<std::size_t>(i)], EGL_EXTENSIONS);
        extensions.emplace_back(list ? list : "");
    }
    return extensions;
}

// Adds NAME=VALUE entries to the environment with one store of the array's address: a
// reader in another thread (getenv walks the array it read) sees the old list or the new
// one, both whole and neither ever freed. setenv may free the array a reader is walking.
void addToEnvironment(const RenderingSettings& added) {
    std::vector<char*> entries;
    for (char** e = environ; e && *e; ++e) entries.push_back(*e);
    for (const auto& [name, value] : added) entries.push_back(g_strdup_printf("%s=%s", name.c_str(), value.c_str()));
    entries.push_back(nullptr);
    auto** next = new char*[entries.size()];
    std::copy(entries.begin(), entries.end(), next);
    __atomic_store_n(&environ, next, __ATOMIC_RELEASE);
}

}  // namespace

void prepareRendering() {
    State& s = state();
    std::call_once(s.prepared, [&s] {
        if (s.keepDefaults) return;
        s.gl = platform::testing::glRendererOf(eglDeviceExtensions());
        const RenderingSettings wanted = platform::testing::renderingSettingsFor(s.gl);
        if (wanted.empty()) return;
        for (const auto& [name, value] : wanted)
            if (!std::getenv(name.c_str())) s.applied.emplace_back(name, value);  // else the user's own choice
        if (!s.applied.empty()) addToEnvironment(s.applied);
    });
}

}  // namespace platform::web::webkit::detail

namespace platform::testing {

GlRenderer glRendererOf(const std::vector<std::string>& deviceExtensions) {
    if (deviceExtensions.empty()) return GlRenderer::Unknown;
    for (const auto& list : deviceExtensions)
        if (!web::webkit::detail::hasExtension(list.c_str(), "EGL_MESA_device_software")) return GlRenderer::Hardware;
    return GlRenderer::Software;
}

RenderingSettings renderingSettingsFor(GlRenderer gl) {
    if (gl != GlRenderer::Software) return {};
    return {
        // Skia paints on the CPU instead of through the software GL.
        {"WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1"},
        // The software GL rasterises on two threads instead of one per core: their
        // hand-offs cost more than they bring; two still keep large views and busy
        // machines at the frame rate, where the compositor's thread alone falls behind.
        {"LP_NUM_THREADS", "2"},
    };
}

GlRenderer detectedGlRenderer() { return web::webkit::detail::state().gl; }

RenderingSettings appliedRenderingSettings() { return web::webkit::detail::state().applied; }

void keepEngineRenderingDefaults() { web::webkit::detail::state().keepDefaults = true; }

}  // namespace platform::testing
