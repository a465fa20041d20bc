// What a page runs of the control's: the document-start scripts (the DOMContentLoaded
// signal, the web-allowed objects) and the messages they send back. UI thread only.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "owned.h"
#include "platform/base.h"
#include "platform/object.h"

namespace platform::web::webkit::detail {

// A value as script text: the one way text goes into a script.
std::string scriptLiteral(const nlohmann::json& value);
// Page text as UTF-16, from a plain string or the pieces the page's toNative made.
std::u16string fromPage(JSCValue* value);
// The text of a call of the page's global function `name` with `args` (invoke_script.js).
std::string invocation(const std::string& name, const std::vector<std::string>& args);

class UserScripts {
public:
    // `heard`: a message came from the page (a sign of life); `begun`: the main frame's
    // document has begun (its scripts run there from now on); `domLoaded`: it has parsed;
    // `flooded`: the page sends more than any page needs (it is to be ended; what it sends
    // on is dropped meanwhile). `probe` asks the page for an answer that comes back behind
    // all it has sent so far, and calls `answered` once it is in (or failed).
    using Probe = std::function<void(std::function<void()> answered)>;
    UserScripts(std::function<void()> heard, std::function<void()> begun, std::function<void()> domLoaded,
                std::function<void()> flooded, Probe probe);
    ~UserScripts();

    WebKitUserContentManager* content() const { return content_.get(); }
    // The page hears of it from its next document on; an object of the same name is replaced.
    void addWebAllowedObject(std::string name, com_ptr<IInspectable> object, const GUID& iid);
    void disconnect();  // no message is heard any more
    void processEnded();  // what the page sent so far counts no more

private:
    struct AllowedObject {
        std::string name;
        com_ptr<IInspectable> object;
        GUID iid;
    };
    // WebKit queues whatever a page sends, without bound, while the UI thread takes the
    // messages one by one. A page may send bursts up to the first two bounds, and on
    // without end at the rates after them; past that it floods.
    static constexpr double kFlowMessages = 50000, kFlowBytes = 64 << 20;
    static constexpr double kFlowMessagesPerSecond = 2000, kFlowBytesPerSecond = 2 << 20;
    // The bounds count what the UI thread takes, so a page that also keeps the UI thread busy
    // (a stream of same-document navigations, say) stays under them while WebKit's queue
    // grows. A probe answer that comes back behind what the page sent tells how far behind
    // the UI thread is: a page whose messages keep coming while its answer is that late, and
    // the process grew that much meanwhile, floods too (a page that sent only a few, behind
    // other views' work, does not), as does one whose answer is long late while the process
    // grows far more (the UI thread may take its messages too slowly to count them).
    static constexpr gint64 kProbeEvery = G_USEC_PER_SEC / 4, kProbeLate = G_USEC_PER_SEC / 2;
    static constexpr gint64 kGrowthWhileLate = 128 << 20;
    static constexpr std::size_t kMessagesWhileLate = 1000, kBytesWhileLate = 8 << 20;
    static constexpr gint64 kLongLate = 2 * G_USEC_PER_SEC, kGrowthWhileLongLate = 512 << 20;
    static constexpr gint64 kResidentEvery = G_USEC_PER_SEC / 20;
    static constexpr guint kWatchMilliseconds = 100;

    void rebuild();
    bool heard(std::size_t bytes);  // false: dropped, the page floods
    bool fallenBehind(gint64 now, std::size_t bytes);
    void sendProbe(gint64 now);
    bool behind(gint64 now);
    void onWebAllowedMessage(JSCValue* value);

    platform::detail::GObjectPtr<WebKitUserContentManager> content_;
    std::function<void()> heard_, begun_, domLoaded_, flooded_;
    Probe probe_;
    std::shared_ptr<int> probeToken_ = std::make_shared<int>();  // replaced: answers out count no more
    gint64 probeSentAt_ = 0, probeAnsweredAt_ = 0, residentAtProbe_ = 0, residentAt_ = 0;
    std::size_t messagesWhileOut_ = 0, bytesWhileOut_ = 0;  // heard since the probe went
    gint64 flowAt_ = 0;
    double messagesLeft_ = kFlowMessages, bytesLeft_ = kFlowBytes;
    bool flooding_ = false;  // until the page's process ends
    std::vector<AllowedObject> objects_;
};

}  // namespace platform::web::webkit::detail
