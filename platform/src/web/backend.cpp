// The engine registry: the engines a process has, and the one its controls use.
#include "platform/web/backend.h"

#include <atomic>
#include <map>

namespace platform::web {

namespace {

std::atomic<Engine> chosenEngine{Engine::None};

std::mutex enginesMutex;
std::map<Engine, EngineEntry>& engines() {
    static auto* m = new std::map<Engine, EngineEntry>();
    return *m;
}

EngineEntry entryFor(Engine e) {
    if (e == Engine::None)
        throw hresult_illegal_method_call("no web engine has been chosen in this process (platform::web::setEngine)");
    std::lock_guard l(enginesMutex);
    auto it = engines().find(e);
    if (it == engines().end()) throw hresult_class_not_available(u"the web engine is not available in this process");
    return it->second;
}

}  // namespace

void setEngine(Engine e) noexcept { chosenEngine = e; }
Engine engine() noexcept { return chosenEngine; }

void registerEngine(Engine e, EngineEntry entry) {
    if (e == Engine::None) throw hresult_invalid_argument("Engine::None is no engine");
    if (!entry.create || !entry.clearTemporaryWebData) throw hresult_invalid_argument("incomplete engine entry");
    std::lock_guard l(enginesMutex);
    engines()[e] = std::move(entry);
}

std::unique_ptr<WebViewBackend> createBackend(const BackendContext& context) {
    auto backend = entryFor(chosenEngine).create(context);
    if (!backend) throw hresult_error(E_FAIL, "the web engine made no web view");
    return backend;
}

Windows::Foundation::IAsyncAction clearTemporaryWebData() { return entryFor(chosenEngine).clearTemporaryWebData(); }

WebViewBackend::~WebViewBackend() = default;

}  // namespace platform::web
