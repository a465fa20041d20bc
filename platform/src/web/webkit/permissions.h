// A page's permission requests (geolocation, media, screen, notifications, pointer lock)
// as the control's PermissionRequested events. UI thread only.
#pragma once

#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/web/backend.h"

namespace platform::web::webkit::detail {

class Permissions {
public:
    explicit Permissions(std::shared_ptr<WebViewEventSink> sink) : sink_(std::move(sink)) {}

    // The step that asks the control (run in delivery order), or null for a request of a
    // kind the control does not know, denied at once. `uri`: the page's address now.
    std::function<void()> ask(WebKitPermissionRequest* request, std::string uri);

private:
    std::shared_ptr<WebViewEventSink> sink_;
    std::uint32_t nextId_ = 1;
};

}  // namespace platform::web::webkit::detail
