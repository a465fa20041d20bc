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
    // on is dropped meanwhile).
    UserScripts(std::function<void()> heard, std::function<void()> begun, std::function<void()> domLoaded,
                std::function<void()> flooded);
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

    void rebuild();
    bool heard(std::size_t bytes);  // false: dropped, the page floods
    void onWebAllowedMessage(JSCValue* value);

    platform::detail::GObjectPtr<WebKitUserContentManager> content_;
    std::function<void()> heard_, begun_, domLoaded_, flooded_;
    gint64 flowAt_ = 0;
    double messagesLeft_ = kFlowMessages, bytesLeft_ = kFlowBytes;
    bool flooding_ = false;  // until the page's process ends
    std::vector<AllowedObject> objects_;
};

}  // namespace platform::web::webkit::detail
