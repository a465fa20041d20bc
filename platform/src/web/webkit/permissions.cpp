/*
 * Turns WebKit permission requests into steps that raise PermissionRequested on the sink and pass
 * the control's decision back to WebKit on the UI thread; kinds the control does not know are
 * denied at once.
 */
#include "permissions.h"

#include <optional>

#include "navigation_tracker.h"
#include "webkit_engine.h"

namespace platform::web::webkit::detail {

using namespace Windows::UI::Xaml::Controls;

namespace {

// User media for a display device maps to Screen and other user media to Media; any other
// unmatched request has no type.
std::optional<WebViewPermissionType> typeOf(WebKitPermissionRequest* request) {
    if (WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(request)) return WebViewPermissionType::Geolocation;
    if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request))
        return webkit_user_media_permission_is_for_display_device(WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request))
                   ? WebViewPermissionType::Screen
                   : WebViewPermissionType::Media;
    if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) return WebViewPermissionType::WebNotifications;
    if (WEBKIT_IS_POINTER_LOCK_PERMISSION_REQUEST(request)) return WebViewPermissionType::PointerLock;
    return std::nullopt;
}

}  // namespace

std::function<void()> Permissions::ask(WebKitPermissionRequest* request, std::string uri) {
    const auto type = typeOf(request);
    if (!type) {
        webkit_permission_request_deny(request);
        return nullptr;
    }
    // The id is taken when ask runs, not when the step runs, so ids follow the order in which
    // requests arrive.
    return [sink = sink_, held = uiRef(request), type = *type, uri = std::move(uri),
            id = nextId_++] {
        // The decision may come later from any thread (Defer); WebKit hears it on the UI thread.
        auto decided = [held](WebViewPermissionState state) {
            // A failure to reach the UI thread is swallowed, and WebKit then hears no decision.
            try {
                runOnUi([held, state] {
                    if (state == WebViewPermissionState::Allow)
                        webkit_permission_request_allow(held.get());
                    else
                        webkit_permission_request_deny(held.get());
                });
            } catch (...) {
            }
        };
        auto permission = std::make_shared<WebViewPermissionRequest>(id, type, parseUri(uri), decided);
        sink->raise(std::make_shared<WebViewPermissionRequestedEventArgs>(permission));
        // If no handler has set a state by the time raise returns, the request is denied.
        if (permission->State() == WebViewPermissionState::Unknown) permission->Deny();
    };
}

}  // namespace platform::web::webkit::detail
