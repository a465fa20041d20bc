/*
 * Builds the scripts WebKit injects at document start and takes the messages they send back
 * through three named handlers. Each message passes through heard(), which keeps two token buckets
 * (a message count and a byte count that refill with time) and, when a probe is given, times a
 * round trip to the page and reads the process's resident memory. Once either test trips, flooded_
 * runs and every later message is dropped until processEnded() resets the counts. Messages to
 * web-allowed objects are matched by name against objects_ and handed to
 * metadata::invokeWebMethod. rebuild() must rerun whenever objects_ changes, because the injected
 * script lists the objects and their methods.
 */
#include "user_scripts.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include <unistd.h>

#include "platform/metadata.h"

namespace platform::web::webkit::detail {

namespace {

// These must equal the detail names in the constructor's "script-message-received::" connections,
// or the messages reach no handler.
constexpr const char* kBegunHandler = "platformDocumentBegun";
constexpr const char* kDomHandler = "platformDomContentLoaded";
constexpr const char* kObjectHandler = "platformWebAllowedObject";

constexpr const char* kDomScript =
#include "dom_content_loaded.js.inc"
    ;
constexpr const char* kToNative =
#include "to_native.js.inc"
    ;
constexpr const char* kInvoke =
#include "invoke_script.js.inc"
    ;
constexpr const char* kWebAllowedObjects =
#include "web_allowed_objects.js.inc"
    ;

// A script file's function expression called with `arguments`, each script text.
std::string call(std::string_view function, std::initializer_list<std::string_view> arguments) {
    // For example, call("f", {"a", "b"}) gives "f(a,b)"; an empty list gives "f()".
    std::string text(function);
    text += "(";
    const char* separator = "";
    for (std::string_view argument : arguments) {
        text.append(separator).append(argument);
        separator = ",";
    }
    return text + ")";
}

std::u16string text(JSCValue* value) {
    // A null result from jsc_value_to_string becomes empty text.
    g_autofree char* utf8 = jsc_value_to_string(value);
    return toUtf16(utf8 ? utf8 : "");
}

// This process's resident set in bytes; 0 when it cannot be read.
gint64 residentBytes() {
    // The second field of statm is the resident page count, so 5000 pages of 4096 bytes give
    // 20480000; if the file cannot be opened or parsed, resident stays 0 and so does the result.
    long pages = 0, resident = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(statm);
    }
    return gint64(resident) * sysconf(_SC_PAGESIZE);
}

void addScript(WebKitUserContentManager* content, const std::string& source, WebKitUserContentInjectedFrames frames) {
    // The g_autoptr drops this function's reference to the script at scope end.
    g_autoptr(WebKitUserScript) script =
        webkit_user_script_new(source.c_str(), frames, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
}

}  // namespace

std::string scriptLiteral(const nlohmann::json& value) {
    // Compact output, non-ASCII kept as is, and invalid UTF-8 replaced rather than thrown on; JSON
    // text is also a valid script expression.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::u16string fromPage(JSCValue* value) {
    // A number piece is pushed as one UTF-16 unit, so ["ab", 55296] gives "ab" followed by the
    // lone unit 0xD800, which a plain string could not carry.
    if (!jsc_value_is_array(value)) return text(value);
    std::u16string result;
    g_autoptr(JSCValue) lengthValue = jsc_value_object_get_property(value, "length");
    const std::int32_t length = jsc_value_to_int32(lengthValue);
    for (std::int32_t i = 0; i < length; ++i) {
        g_autoptr(JSCValue) piece = jsc_value_object_get_property_at_index(value, static_cast<guint>(i));
        if (jsc_value_is_number(piece))
            result.push_back(static_cast<char16_t>(jsc_value_to_int32(piece)));
        else
            result += text(piece);
    }
    return result;
}

std::string invocation(const std::string& name, const std::vector<std::string>& args) {
    // The invoke script's function is called with toNative, the quoted name and the arguments as a
    // JSON array, e.g. (toNative,"f",["a"]).
    return call(kInvoke, {kToNative, scriptLiteral(name), scriptLiteral(args)});
}

UserScripts::UserScripts(std::function<void()> heard, std::function<void()> begun, std::function<void()> domLoaded,
                         std::function<void()> flooded, Probe probe)
    : content_(webkit_user_content_manager_new()),
      heard_(std::move(heard)),
      begun_(std::move(begun)),
      domLoaded_(std::move(domLoaded)),
      flooded_(std::move(flooded)),
      probe_(std::move(probe)) {
    // The handlers get `this` as their data; disconnect() removes them by that data, so they must
    // go before the object does.
    g_signal_connect(content_.get(), "script-message-received::platformDocumentBegun",
                     G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult*, UserScripts* s) {
                         // Begun and DOMContentLoaded messages count as zero bytes; their
                         // callbacks run only while the page is not flooding.
                         if (s->heard(0)) s->begun_();
                     }),
                     this);
    g_signal_connect(content_.get(), "script-message-received::platformDomContentLoaded",
                     G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult*, UserScripts* s) {
                         if (s->heard(0)) s->domLoaded_();
                     }),
                     this);
    g_signal_connect(content_.get(), "script-message-received::platformWebAllowedObject",
                     G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* r, UserScripts* s) {
                         s->onWebAllowedMessage(webkit_javascript_result_get_js_value(r));
                     }),
                     this);
    webkit_user_content_manager_register_script_message_handler(content_.get(), kBegunHandler);
    webkit_user_content_manager_register_script_message_handler(content_.get(), kDomHandler);
    webkit_user_content_manager_register_script_message_handler(content_.get(), kObjectHandler);
    // The DOMContentLoaded script is installed at once, before any object is added.
    rebuild();
}

UserScripts::~UserScripts() { disconnect(); }

void UserScripts::disconnect() { g_signal_handlers_disconnect_by_data(content_.get(), this); }

void UserScripts::addWebAllowedObject(std::string name, com_ptr<IInspectable> object, const GUID& iid) {
    com_ptr<IInspectable> replaced;  // let go of once the list is whole again
    bool found = false;
    // A name already present has its object and iid replaced in place, so each name appears at
    // most once in objects_.
    for (auto& o : objects_) {
        if (o.name == name) {
            replaced = std::exchange(o.object, std::move(object));
            o.iid = iid;
            found = true;
        }
    }
    if (!found) objects_.push_back({std::move(name), std::move(object), iid});
    rebuild();
}

void UserScripts::rebuild() {
    // All scripts are removed and added again, so the object list the pages get is never partly
    // old.
    webkit_user_content_manager_remove_all_scripts(content_.get());
    // Top frame only, while the objects script goes to every frame.
    addScript(content_.get(), kDomScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME);
    if (objects_.empty()) return;
    // For example, one object "bridge" with the method "send" gives [["bridge",["send"]]].
    nlohmann::json objects = nlohmann::json::array();
    for (const auto& o : objects_) {
        nlohmann::json methods = nlohmann::json::array();
        for (const auto& m : metadata::webMethods(o.iid)) methods.push_back(m.projectedName);
        objects.push_back({o.name, std::move(methods)});
    }
    addScript(content_.get(), call(kWebAllowedObjects, {kToNative, scriptLiteral(objects)}) + ";",
              WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES);
}

void UserScripts::processEnded() {
    flooding_ = false;
    messagesLeft_ = kFlowMessages;
    bytesLeft_ = kFlowBytes;
    // A new token expires the old one, so answers and watch timers of probes sent to the ended
    // process change nothing.
    probeToken_ = std::make_shared<int>();
    probeSentAt_ = 0;
}

bool UserScripts::heard(std::size_t bytes) {
    heard_();
    const gint64 now = g_get_monotonic_time();
    // The first message has no earlier time, so nothing is refilled.
    const double seconds = flowAt_ ? double(now - flowAt_) / G_USEC_PER_SEC : 0;
    flowAt_ = now;
    // Each bucket refills at its rate up to its bound, then pays for this message: 10 messages
    // left and 0.5 s later gives min(50000, 10 + 1000) - 1 = 1009. The buckets can go below zero.
    messagesLeft_ = std::min(kFlowMessages, messagesLeft_ + seconds * kFlowMessagesPerSecond) - 1;
    bytesLeft_ = std::min(kFlowBytes, bytesLeft_ + seconds * kFlowBytesPerSecond) - double(bytes);
    // The buckets keep being updated while flooding, but every message is dropped.
    if (flooding_) return false;
    if (messagesLeft_ >= 0 && bytesLeft_ >= 0 && !fallenBehind(now, bytes)) return true;
    flooding_ = true;
    flooded_();
    return false;
}

bool UserScripts::fallenBehind(gint64 now, std::size_t bytes) {
    if (!probe_) return false;
    // No probe is out: a new one goes once the last answer is at least a quarter second old, and
    // nothing is judged until it is out.
    if (!probeSentAt_) {
        if (now - probeAnsweredAt_ >= kProbeEvery) sendProbe(now);
        return false;
    }
    // What the page sends while the probe is out; behind() weighs it.
    ++messagesWhileOut_;
    bytesWhileOut_ += bytes;
    // Resident memory is read at most once per twentieth of a second.
    return now - residentAt_ >= kResidentEvery && behind(now);
}

void UserScripts::sendProbe(gint64 now) {
    probeSentAt_ = now;
    messagesWhileOut_ = bytesWhileOut_ = 0;
    residentAt_ = now;
    // The growth behind() measures is counted from this reading.
    residentAtProbe_ = residentBytes();
    std::weak_ptr<int> token = probeToken_;
    probe_([this, token] {
        // An answer from before processEnded() changes nothing.
        if (token.expired()) return;
        probeSentAt_ = 0;
        probeAnsweredAt_ = g_get_monotonic_time();
    });
    // Looked at also while no message is taken: the UI thread may take them too slowly to
    // look at all. Ahead of the queued messages, until this probe is answered.
    struct Watch {
        UserScripts* scripts;
        std::weak_ptr<int> token;
        gint64 sentAt;
    };
    // The timer runs at high priority so it fires ahead of queued messages, every 100 ms, until
    // the probe is answered, another is sent, the page floods or the token expires.
    g_timeout_add_full(
        G_PRIORITY_HIGH, kWatchMilliseconds,
        +[](gpointer data) -> gboolean {
            auto* watch = static_cast<Watch*>(data);
            if (watch->token.expired()) return G_SOURCE_REMOVE;
            UserScripts& s = *watch->scripts;
            // A different sentAt means this probe was answered or another one replaced it.
            if (s.probeSentAt_ != watch->sentAt || s.flooding_) return G_SOURCE_REMOVE;
            if (!s.behind(g_get_monotonic_time())) return G_SOURCE_CONTINUE;
            s.flooding_ = true;
            s.flooded_();
            return G_SOURCE_REMOVE;
        },
        new Watch{this, std::move(token), now}, +[](gpointer data) { delete static_cast<Watch*>(data); });
}

bool UserScripts::behind(gint64 now) {
    const gint64 late = probeSentAt_ ? now - probeSentAt_ : 0;
    // An answer under half a second late never counts; neither does a baseline of 0 (statm
    // unreadable).
    if (late < kProbeLate || !residentAtProbe_) return false;
    residentAt_ = now;
    const gint64 grown = residentBytes() - residentAtProbe_;
    // Many messages or bytes while late: 1500 messages with 200 MiB of growth floods.
    if (messagesWhileOut_ >= kMessagesWhileLate || bytesWhileOut_ >= kBytesWhileLate) return grown >= kGrowthWhileLate;
    // Few messages: only a late answer of two seconds or more with 512 MiB of growth floods; 20
    // messages, 1.5 s late and 600 MiB grown does not.
    return late >= kLongLate && grown >= kGrowthWhileLongLate;
}

void UserScripts::onWebAllowedMessage(JSCValue* value) {
    // Malformed messages still count against the buckets, as zero bytes.
    if (!value || !jsc_value_is_array(value)) {
        heard(0);
        return;
    }
    auto item = [value](unsigned i) {
        g_autoptr(JSCValue) v = jsc_value_object_get_property_at_index(value, i);
        return fromPage(v);
    };
    // The message is [object name, method name, text].
    const std::string name = toUtf8(item(0)), method = toUtf8(item(1));
    const std::u16string text = item(2);
    // The bytes counted are UTF-8 name and method plus two per text unit: "bridge", "send" and ten
    // units cost 6 + 4 + 20 = 30.
    if (!heard(name.size() + method.size() + text.size() * sizeof(char16_t))) return;
    com_ptr<IInspectable> object;
    GUID iid{};
    // Object and iid are read out of the list before the call, since the called object may change
    // objects_ through addWebAllowedObject.
    for (const auto& o : objects_) {
        if (o.name == name) {
            object = o.object;
            iid = o.iid;
        }
    }
    // An unknown name is dropped once it has been counted.
    if (!object) return;
    hstring message(text);
    // No lock is held: the object may call back into anything.
    metadata::invokeWebMethod(object.get(), iid, method, message.get());
}

}  // namespace platform::web::webkit::detail
