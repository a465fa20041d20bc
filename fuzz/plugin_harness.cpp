// The plug-in on the scripted web engine, made once per fuzzing process.
#include "WebSurfacePlugin.h"
#include "harness.h"
#include "platform/testing/display.h"

namespace fuzz {

void Plugin::reset() {
    log->clear();
    control->clearCalls();
}

// Long campaigns run at low priority on a busy machine: only a UI thread that is stuck
// for minutes is a finding.
void Plugin::drain() { platform::testing::drainUi(std::chrono::minutes(10)); }

Plugin& plugin() {
    static Plugin* p = [] {
        auto* made = new Plugin;
        platform::testing::useScriptedEngine();
        made->ui = std::make_unique<platform::testing::UiThread>();
        platform::testing::runOnUi([] {
            platform::testing::resetWindow();
            platform::testing::resetDisplay();
        });
        made->log = std::make_unique<websurface::testing::Collector>();
        made->view = WebView_newInNative2DMode("fuzz", 0, 0, 100, 100);
        if (!made->view) fail("the view is made", "WebView_newInNative2DMode returned null");
        made->drain();
        made->control = platform::testing::ScriptedWebView::last();
        if (!made->control) fail("the view has a control", "no scripted control");
        made->reset();
        return made;
    }();
    return *p;
}

}  // namespace fuzz
