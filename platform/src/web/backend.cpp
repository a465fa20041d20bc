#include "platform/web/backend.h"

#include <png.h>

#include <atomic>
#include <cstring>
#include <map>

#include "platform/testing/user_agent.h"
#include "platform/web/urlmon.h"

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

// ---------------------------------------------------------------------------
// PNG

std::vector<std::uint8_t> encodePng(const PageImage& image) {
    if (image.width <= 0 || image.height <= 0) throw hresult_invalid_argument("an empty picture has no PNG form");
    auto w = static_cast<std::size_t>(image.width), h = static_cast<std::size_t>(image.height);
    if (image.pixels.size() != w * h * 4) throw hresult_invalid_argument("picture size and pixels disagree");
    // PNG stores straight alpha.
    std::vector<std::uint8_t> straight(image.pixels.size());
    for (std::size_t i = 0; i < straight.size(); i += 4) {
        unsigned a = image.pixels[i + 3];
        for (int c = 0; c < 3; ++c) {
            unsigned v = image.pixels[i + c];
            straight[i + c] = a == 0 ? 0 : static_cast<std::uint8_t>(std::min(255u, (v * 255 + a / 2) / a));
        }
        straight[i + 3] = static_cast<std::uint8_t>(a);
    }
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = static_cast<png_uint_32>(w);
    png.height = static_cast<png_uint_32>(h);
    png.format = PNG_FORMAT_BGRA;
    png_alloc_size_t size = 0;
    if (!png_image_write_to_memory(&png, nullptr, &size, 0, straight.data(), 0, nullptr))
        throw hresult_error(E_FAIL, std::string("PNG encoding failed: ") + png.message);
    std::vector<std::uint8_t> out(size);
    if (!png_image_write_to_memory(&png, out.data(), &size, 0, straight.data(), 0, nullptr))
        throw hresult_error(E_FAIL, std::string("PNG encoding failed: ") + png.message);
    out.resize(size);
    return out;
}

// ---------------------------------------------------------------------------
// The user agent

namespace {
constexpr const char* kSystemUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/70.0.3538.102 "
    "Safari/537.36 Edge/18.19041";
std::mutex agentMutex;
std::string& agent() {
    static auto* a = new std::string(kSystemUserAgent);
    return *a;
}
}  // namespace

std::string userAgent() {
    std::lock_guard l(agentMutex);
    return agent();
}

namespace {
std::mutex agentListenerMutex;
std::function<void(const std::string&)>& agentListener() {
    static auto* f = new std::function<void(const std::string&)>();
    return *f;
}
void agentChanged(const std::string& text) {
    std::function<void(const std::string&)> listener;
    {
        std::lock_guard l(agentListenerMutex);
        listener = agentListener();
    }
    if (listener) listener(text);
}
}  // namespace

void setUserAgentListener(std::function<void(const std::string&)> listener) {
    std::lock_guard l(agentListenerMutex);
    agentListener() = std::move(listener);
}

void setSystemUserAgent(const std::string& text) {
    {
        std::lock_guard l(agentMutex);
        agent() = text;
    }
    agentChanged(text);
}

}  // namespace platform::web

extern "C" {

HRESULT UrlMkSetSessionOption(std::uint32_t option, void* buffer, std::uint32_t length, std::uint32_t reserved) {
    if (option != URLMON_OPTION_USERAGENT || reserved != 0 || (!buffer && length != 0)) return E_INVALIDARG;
    HRESULT h = platform::injectedFailure("UrlMkSetSessionOption");
    if (FAILED(h)) return h;
    try {
        platform::web::setSystemUserAgent(std::string(static_cast<const char*>(buffer), length));
        return S_OK;
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

HRESULT UrlMkGetSessionOption(std::uint32_t option, void* buffer, std::uint32_t length, std::uint32_t* lengthOut,
                              std::uint32_t reserved) {
    if (option != URLMON_OPTION_USERAGENT || reserved != 0 || !lengthOut) return E_INVALIDARG;
    HRESULT h = platform::injectedFailure("UrlMkGetSessionOption");
    if (FAILED(h)) return h;
    std::lock_guard l(platform::web::agentMutex);
    const std::string& a = platform::web::agent();
    auto needed = static_cast<std::uint32_t>(a.size() + 1);
    *lengthOut = needed;
    if (!buffer || length < needed) return E_OUTOFMEMORY;
    std::memcpy(buffer, a.c_str(), needed);
    return S_OK;
}

}  // extern "C"

namespace platform::testing {
void resetUserAgent() { platform::web::setSystemUserAgent(platform::web::kSystemUserAgent); }
}  // namespace platform::testing
