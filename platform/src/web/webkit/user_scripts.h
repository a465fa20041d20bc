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
    // document has begun (its scripts run there from now on); `domLoaded`: it has parsed.
    UserScripts(std::function<void()> heard, std::function<void()> begun, std::function<void()> domLoaded);
    ~UserScripts();

    WebKitUserContentManager* content() const { return content_.get(); }
    // The page hears of it from its next document on; an object of the same name is replaced.
    void addWebAllowedObject(std::string name, com_ptr<IInspectable> object, const GUID& iid);
    void disconnect();  // no message is heard any more

private:
    struct AllowedObject {
        std::string name;
        com_ptr<IInspectable> object;
        GUID iid;
    };
    void rebuild();
    void onWebAllowedMessage(JSCValue* value);

    platform::detail::GObjectPtr<WebKitUserContentManager> content_;
    std::function<void()> heard_, begun_, domLoaded_;
    std::vector<AllowedObject> objects_;
};

}  // namespace platform::web::webkit::detail
