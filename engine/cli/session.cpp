/*
 * Holds one loaded plug-in inside an engine::Host and drives it. The constructor routes log lines
 * and messages to tab-separated lines on standard output. Arrived messages are also kept in a
 * bounded queue that waitFor consumes under m_, woken through changed_, and HandleTextureChanged
 * messages record each id's newest texture. View creation and export calls run on the script
 * thread, while render events and texture reads run on the render thread, each awaited against a
 * deadline. finish, which the destructor also calls, destroys the remaining views, gives back
 * textures, drains the UI and unloads the plug-in.
 */
#include "session.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <thread>

#include "platform/d3d11_readback.h"
#include "platform/runtime.h"
#include "platform/web/page_image.h"

namespace enginehost {

namespace {

// Serialises writeLine across threads so that lines from the sinks and from results never
// interleave.
std::mutex outputMutex;

// Exports return at once, or after a wait of their own of up to 30 s (the cookie store).
constexpr std::chrono::seconds kExportBound{60};

// Each call gets a fresh 60 s window counted from now.
std::chrono::steady_clock::time_point exportDeadline() { return std::chrono::steady_clock::now() + kExportBound; }

// The future's value, or a failure naming `what` when it is not there by the deadline.
template <class T>
T await(std::future<T> future, const std::string& what, std::chrono::steady_clock::time_point deadline) {
    // On timeout the future is dropped unread, but the posted task itself may still run later.
    if (future.wait_until(deadline) != std::future_status::ready)
        throw Failure(kExitTimeout, what + " did not return in time");
    return future.get();
}

// Runs `f` on the script thread. A task given up on may still run later: it holds what it
// needs by value.
template <class F>
auto onScriptThread(engine::Host& host, const std::string& what, F f, std::chrono::steady_clock::time_point deadline) {
    return await(host.runOnScriptThread(std::move(f)), what, deadline);
}

// Any level other than Info or Warning is printed as "error".
const char* levelName(engine::LogLevel level) {
    switch (level) {
    case engine::LogLevel::Info: return "info";
    case engine::LogLevel::Warning: return "warning";
    default: return "error";
    }
}

// Accepts an optional single sign followed by digits only. "", "-" and " 5" are rejected, "+7" is
// accepted, and stoll then sees only clean text.
bool isInteger(const std::string& s) {
    if (s.empty()) return false;
    std::size_t i = (s[0] == '-' || s[0] == '+') ? 1 : 0;
    if (i == s.size()) return false;
    for (; i < s.size(); ++i)
        if (s[i] < '0' || s[i] > '9') return false;
    return true;
}

// true and false become 1 and 0 before the digit check. "2147483648" passes isInteger but exceeds
// INT32_MAX, and any stoll overflow lands in the same "does not fit" failure.
std::int32_t toInt(const Word& w, const std::string& exportName) {
    if (w.text == "true") return 1;
    if (w.text == "false") return 0;
    if (!isInteger(w.text)) throw Failure(kExitUsage, exportName + ": \"" + w.text + "\" is not a number");
    try {
        long long v = std::stoll(w.text);
        if (v < INT32_MIN || v > INT32_MAX) throw std::out_of_range("32 bits");
        return static_cast<std::int32_t>(v);
    } catch (const std::exception&) {
        throw Failure(kExitUsage, exportName + ": " + w.text + " does not fit in 32 bits");
    }
}

// A pointer written as its address in decimal.
void* toAddress(const Word& w, const std::string& exportName) {
    // Decimal digits only, with no sign or prefix. "0x10" stops at 'x' and fails, while "0" gives
    // a null pointer.
    std::uintptr_t value = 0;
    auto [end, error] = std::from_chars(w.text.data(), w.text.data() + w.text.size(), value);
    if (error != std::errc() || end != w.text.data() + w.text.size())
        throw Failure(kExitUsage, exportName + ": \"" + w.text + "\" is not an address");
    return reinterpret_cast<void*>(value);
}

}  // namespace

// Flushing after every line lets a reader of the pipe see each line as soon as it is written.
void writeLine(const std::string& line) {
    std::lock_guard l(outputMutex);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

Session::Session(const std::string& pluginPath) {
    // Log lines come out as "log", level and escaped text, separated by tabs.
    engine::logSink().setListener([](const engine::LogLine& line) {
        writeLine(std::string("log\t") + levelName(line.level) + "\t" + escapeField(line.text));
    });
    // The listener captures this, so the destructor clears both listeners before the members go.
    engine::messageSink().setListener([this](const engine::Message& m) { arrived(m); });
    // A run hears each item as it comes and keeps what its waits need itself.
    engine::logSink().keep(false);
    engine::messageSink().keep(false);
    // The plug-in's posted work may outlive the engine's hold on it: keep its code mapped.
    host_.loadPlugin(pluginPath, true);
    host_.connectSinks();
    // Fetched once and reused by every renderOnce.
    renderCallback_ = host_.callExport<engine::RenderEventCallback (*)()>("WebView_getRenderFunction");
}

// A destructor must not throw, so finish's failures are swallowed. After that the sinks return to
// keeping items themselves.
Session::~Session() {
    try {
        finish();
    } catch (...) {
    }
    engine::logSink().setListener(nullptr);
    engine::messageSink().setListener(nullptr);
    engine::logSink().keep(true);
    engine::messageSink().keep(true);
}

namespace {
// Approximate cost of one kept message: the struct plus its three strings' lengths, counted
// against kKeptBytesAtMost.
std::size_t sizeOf(const engine::Message& m) { return sizeof m + m.id.size() + m.method.size() + m.payload.size(); }
}  // namespace

// Under m_.
void Session::keep(const engine::Message& m) {
    kept_.push_back(m);
    keptBytes_ += sizeOf(m);
    // The oldest messages are dropped until both the count and the byte bound hold. A single
    // message larger than the byte bound is itself dropped, leaving kept_ empty.
    while (kept_.size() > kKeptAtMost || keptBytes_ > kKeptBytesAtMost) {
        keptBytes_ -= sizeOf(kept_.front());
        kept_.pop_front();
        // letGo_ is set on the first drop, so the notice is printed only once per run.
        if (!std::exchange(letGo_, true))
            std::fprintf(stderr, "engine-host: more messages came than waits took; the oldest no wait took are let go\n");
    }
}

void Session::arrived(const engine::Message& m) {
    // Printed before taking m_, so every message is on standard output even if the keep bound
    // later drops it.
    writeLine("message\t" + escapeField(m.id) + "\t" + escapeField(m.method) + "\t" + escapeField(m.payload));
    ID3D11ShaderResourceView* replaced = nullptr;
    std::function<void(const engine::Message&)> listener;
    {
        std::lock_guard l(m_);
        keep(m);
        if (m.method == "HandleTextureChanged") {
            // Only payloads that textureViewFromPayload turns into a view replace the id's slot.
            // The replaced view is given back after the lock is released.
            if (auto* view = engine::textureViewFromPayload(m.payload)) {
                auto& slot = textures_[m.id];
                replaced = std::exchange(slot, view);
            }
        }
        listener = listener_;
    }
    // Wakes every waiter, each of which rescans kept_ with its own predicate.
    changed_.notify_all();
    if (replaced) giveBack(replaced);
    // The listener runs outside m_, so it may call Session methods that lock.
    if (listener) listener(m);
}

void Session::giveBack(ID3D11ShaderResourceView* view) {
    // The message may come on the render thread: never wait for the script thread here.
    auto destroyTexture = host_.symbol<void (*)(void*)>("WebView_destroyTexture");
    // The task is posted and its future is not awaited. It captures the export and the view by
    // value, so it may run after this returns.
    host_.runOnScriptThread([destroyTexture, view] { destroyTexture(view); });
}

void Session::beforeDestroy(std::function<void(const std::string& id, void* instance)> listener) {
    std::lock_guard l(m_);
    beforeDestroy_ = std::move(listener);
}

void Session::onMessage(std::function<void(const engine::Message&)> listener) {
    std::lock_guard l(m_);
    listener_ = std::move(listener);
}

void* Session::create3d(const std::string& id, int width, int height, bool holoLens) {
    // The check and the insert below lock separately, so the id is only checked here, not
    // reserved.
    if (knows(id)) throw Failure(kExitUsage, "the id " + id + " is taken");
    auto make = host_.symbol<void* (*)(const char*, std::int32_t, std::int32_t, std::int32_t)>("WebView_new");
    // id is captured by value so its c_str stays valid even if the deadline passes and the task
    // runs later.
    void* view = onScriptThread(
        host_, "WebView_new", [make, id, width, height, holoLens] { return make(id.c_str(), width, height, holoLens ? 1 : 0); },
        exportDeadline());
    if (!view) throw Failure(kExitFailed, "WebView_new made no web view for " + id);
    std::lock_guard l(m_);
    views_[id] = view;
    return view;
}

void* Session::create2d(const std::string& id, int x, int y, int width, int height) {
    if (knows(id)) throw Failure(kExitUsage, "the id " + id + " is taken");
    auto make = host_.symbol<void* (*)(const char*, std::int32_t, std::int32_t, std::int32_t, std::int32_t)>(
        "WebView_newInNative2DMode");
    void* view = onScriptThread(
        host_, "WebView_newInNative2DMode", [make, id, x, y, width, height] { return make(id.c_str(), x, y, width, height); },
        exportDeadline());
    if (!view) throw Failure(kExitFailed, "WebView_newInNative2DMode made no web view for " + id);
    std::lock_guard l(m_);
    views_[id] = view;
    // Ids in native2d_ draw natively and never get a texture to snapshot.
    native2d_.insert(id);
    return view;
}

bool Session::knows(const std::string& id) const {
    std::lock_guard l(m_);
    return views_.contains(id);
}

bool Session::native2d(const std::string& id) const {
    std::lock_guard l(m_);
    return native2d_.contains(id);
}

void* Session::instance(const std::string& id) const {
    std::lock_guard l(m_);
    auto it = views_.find(id);
    if (it == views_.end()) throw Failure(kExitUsage, "no web view has the id " + id);
    return it->second;
}

void Session::call(const std::string& name, const std::vector<Word>& words) {
    const std::string exportName = "WebView_" + name;
    // A missing export gives kExitFailed, while a present one with no known shape gives
    // kExitUsage.
    void* address = host_.plugin().address(exportName.c_str());
    if (!address) throw Failure(kExitFailed, "the plug-in has no export " + exportName);
    auto shape = knownShape(exportName);
    if (!shape) throw Failure(kExitUsage, exportName + " cannot be called from a scenario: its parameters are callbacks");
    if (shape->params.size() != words.size())
        throw Failure(kExitUsage, exportName + " takes " + std::to_string(shape->params.size()) + " arguments, not " +
                                      std::to_string(words.size()));
    Call call{*shape, address, words, {}};
    call.args = arguments(exportName, *shape, words);
    // For destroy, the first word is the id. The hook runs first on this thread, and only for a
    // known id.
    if (name == "destroy") notifyDestroy(words[0].text);
    Returned returned = onScriptThread(host_, exportName, [call = std::move(call)] { return call(); }, exportDeadline());
    // The id is dropped from the maps only after the export returned in time; a timeout throws
    // before this and the id stays.
    if (name == "destroy") {
        std::lock_guard l(m_);
        views_.erase(words[0].text);
        native2d_.erase(words[0].text);
    }
    printResult(exportName, shape->result, returned);
}

Returned Session::Call::operator()() const {
    // The texts are the call's own: it may outlive a wait that gave up on it.
    std::vector<Argument> bound = args;
    for (std::size_t i = 0; i < bound.size(); ++i)
        if (shape.params[i] == Param::Text) bound[i].text = words[i].text.c_str();
    return shape.call(address, bound);
}

std::vector<Argument> Session::arguments(const std::string& exportName, const ExportShape& shape,
                                         const std::vector<Word>& words) const {
    std::vector<Argument> args(words.size());
    for (std::size_t i = 0; i < words.size(); ++i) {
        switch (shape.params[i]) {
        // An unknown id raises a usage failure from instance before any call is made.
        case Param::Instance: args[i].pointer = instance(words[i].text); break;
        case Param::Pointer: args[i].pointer = toAddress(words[i], exportName); break;
        case Param::Number: args[i].number = toInt(words[i], exportName); break;
        case Param::Text: break;  // bound when the call runs
        }
    }
    return args;
}

void Session::notifyDestroy(const std::string& id) {
    if (!knows(id)) return;
    std::function<void(const std::string&, void*)> hook;
    {
        std::lock_guard l(m_);
        hook = beforeDestroy_;
    }
    if (hook) hook(id, instance(id));
}

void Session::printResult(const std::string& exportName, Result kind, const Returned& returned) {
    std::string value;
    switch (kind) {
    case Result::None: return;
    // The result appears as "result", export name and value, separated by tabs. For example, a
    // null pointer result prints as 0.
    case Result::Number: value = std::to_string(returned.number); break;
    case Result::Boolean: value = returned.boolean ? "true" : "false"; break;
    case Result::Pointer: value = std::to_string(reinterpret_cast<std::uintptr_t>(returned.pointer)); break;
    case Result::Text:
        value = returned.text ? returned.text : "";
        std::free(returned.text);  // the caller owns the returned text
        break;
    }
    writeLine("result\t" + escapeField(exportName) + "\t" + escapeField(value));
}

engine::Message Session::waitFor(const std::string& id, const std::function<bool(const engine::Message&)>& accept,
                                 const std::string& what, std::chrono::milliseconds timeout) {
    std::unique_lock l(m_);
    std::optional<engine::Message> found;
    // The predicate is checked once at the start and after each wake. It takes the oldest matching
    // message and removes it along with its bytes, so no later wait can take it too.
    bool in = changed_.wait_for(l, timeout, [&] {
        auto it = std::find_if(kept_.begin(), kept_.end(), [&](const engine::Message& m) { return m.id == id && accept(m); });
        if (it == kept_.end()) return false;
        found = std::move(*it);
        keptBytes_ -= sizeOf(*found);
        kept_.erase(it);
        return true;
    });
    if (!in) {
        char seconds[32];
        // Formats the timeout in seconds with three decimals. For example, 1500 ms becomes
        // "1.500".
        auto end = std::to_chars(seconds, seconds + sizeof seconds, timeout.count() / 1000.0, std::chars_format::fixed, 3).ptr;
        throw Failure(kExitTimeout, "no " + what + " for " + id + " within " + std::string(seconds, end) + " s");
    }
    return *found;
}

engine::Message Session::wait(const std::string& id, const std::string& method, const std::optional<std::string>& payload,
                              std::chrono::milliseconds timeout) {
    // The payload must match exactly when given. The failure label is the method, followed by the
    // escaped payload in quotes.
    return waitFor(
        id, [&](const engine::Message& m) { return m.method == method && (!payload || m.payload == *payload); },
        method + (payload ? " \"" + escapeField(*payload) + "\"" : ""), timeout);
}

engine::Message Session::waitAny(const std::string& id, const std::vector<std::string>& methods,
                                 std::chrono::milliseconds timeout) {
    return waitFor(
        id, [&](const engine::Message& m) { return std::find(methods.begin(), methods.end(), m.method) != methods.end(); },
        methods.front(), timeout);
}

// Deposits the view pointer on the script thread to get an event id, then fires that event on the
// render thread. It reports a copy when the device's unmap count grew during the callback.
bool Session::renderOnce(void* view, std::chrono::steady_clock::time_point deadline) {
    auto deposit = host_.symbol<std::int32_t (*)(void*)>("WebView_depositPointer");
    std::int32_t eventId =
        onScriptThread(host_, "WebView_depositPointer", [deposit, view] { return deposit(view); }, deadline);
    auto callback = renderCallback_;
    ID3D11Device* device = host_.device();
    // Only the render thread maps textures, so the unmaps around the event are this view's copies.
    return await(host_.runOnRenderThread([callback, eventId, device] {
        auto before = platform::d3d11::contextCounts(device).unmaps;
        callback(eventId);
        return platform::d3d11::contextCounts(device).unmaps > before;
    }),
                 "the render event", deadline);
}

void Session::freshFrame(const std::string& id, std::chrono::milliseconds timeout) {
    void* view = instance(id);
    auto deadline = std::chrono::steady_clock::now() + timeout;
    // The view captures one frame at a time and each copy takes the newest: the first copy
    // may hold a frame captured before this call, the second one whose capture was under way
    // then; the third was captured after.
    constexpr int kCopies = 3;
    // Only render events that copied count toward kCopies. A failed event is retried after a 16 ms
    // pause until the deadline.
    for (int copied = 0; copied < kCopies;) {
        if (renderOnce(view, deadline)) {
            ++copied;
            continue;
        }
        // Checked only after a failed event; renderOnce itself also fails once the deadline
        // passes.
        if (std::chrono::steady_clock::now() >= deadline)
            throw Failure(kExitTimeout, "no frame of " + id + " reached its texture in time");
        // The engine's next frame: about sixty a second.
        std::this_thread::sleep_for(std::chrono::milliseconds(16));
    }
}

std::pair<int, int> Session::snapshot(const std::string& id, const std::string& path) {
    // The pointer is copied under m_ and read outside it. A later HandleTextureChanged may replace
    // the slot meanwhile.
    ID3D11ShaderResourceView* view;
    {
        std::lock_guard l(m_);
        auto it = textures_.find(id);
        if (it == textures_.end()) throw Failure(kExitFailed, id + " has announced no texture yet");
        view = it->second;
    }
    // Read on the render thread, where the texture is written.
    auto texture = await(host_.runOnRenderThread([view] { return platform::d3d11::readTexture(view); }),
                         "reading the texture of " + id, exportDeadline());
    platform::web::PageImage image;
    image.width = static_cast<std::int32_t>(texture.desc.Width);
    image.height = static_cast<std::int32_t>(texture.desc.Height);
    image.pixels = std::move(texture.pixels);
    std::vector<std::uint8_t> png;
    try {
        // Any exception from encodePng becomes a kExitFailed failure naming the id.
        png = platform::web::encodePng(image);
    } catch (const std::exception& e) {
        throw Failure(kExitFailed, "the texture of " + id + " has no picture: " + e.what());
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
    // good() after the write also catches a file that failed to open.
    if (!out.good()) throw Failure(kExitFailed, "cannot write " + path);
    return {image.width, image.height};
}

void Session::finish(const std::function<void(const std::string&)>& step) {
    // A second call returns at once. The destructor's call is a no-op after an explicit finish.
    if (std::exchange(finished_, true)) return;
    auto tell = [&](const std::string& what) {
        if (step) step(what);
    };
    std::map<std::string, void*> views;
    std::map<std::string, ID3D11ShaderResourceView*> textures;
    {
        std::lock_guard l(m_);
        // Swapping empties views_ under m_, so views() reports nothing while the destroys are
        // queued.
        views.swap(views_);
    }
    auto destroy = host_.symbol<void (*)(void*)>("WebView_destroy");
    for (auto& [id, view] : views) {
        tell("WebView_destroy of " + id + " on the script thread");
        host_.callOnScriptThread([destroy, view = view] { destroy(view); });
    }
    {
        std::lock_guard l(m_);
        textures.swap(textures_);
    }
    // Textures are taken the same way and each is given back through the script thread.
    for (auto& [id, view] : textures) giveBack(view);
    // Let the views' ends run on the UI thread before the plug-in goes.
    tell("the web views' ends on the UI thread");
    try {
        // Up to three drains of 10 s each. Their failures are ignored so the unload below still
        // happens.
        for (int i = 0; i < 3; ++i) platform::drainUi(std::chrono::seconds(10));
    } catch (...) {
    }
    tell("the plug-in to unload");
    host_.unloadPlugin();
}

}  // namespace enginehost
