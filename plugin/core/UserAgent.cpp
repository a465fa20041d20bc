#include "core/UserAgent.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/web/urlmon.h"
#include "platform/web/web_view.h"

namespace websurface {

using Windows::Foundation::IAsyncAction;

namespace {

constexpr const char* kMobileUserAgent =
    "Mozilla/5.0 (Windows Phone 10.0; Android 6.0.1; Microsoft; RM-1152) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/52.0.2743.116 Mobile Safari/537.36 ";
constexpr const char* kBuiltInEdgeToken = "Edge/18.18362";
constexpr std::uint32_t kCaptureBufferSize = 300;

// Only the exports touch these, all on the engine's script thread.
std::string edgeToken = kBuiltInEdgeToken;
std::string defaultUserAgent;
bool defaultUserAgentCaptured = false;

// The session's agent up to its first NUL; empty when the system refuses to tell it.
std::string readSessionUserAgent() {
    std::vector<char> buffer(kCaptureBufferSize, '\0');
    std::uint32_t needed = 0;
    HRESULT result = UrlMkGetSessionOption(URLMON_OPTION_USERAGENT, buffer.data(), kCaptureBufferSize, &needed, 0);
    // An agent longer than the buffer would be lost for good, and restoring it would
    // then write an empty agent: read it again at the size the system asked for.
    if (FAILED(result) && needed > buffer.size()) {
        buffer.assign(needed, '\0');
        UrlMkGetSessionOption(URLMON_OPTION_USERAGENT, buffer.data(), needed, &needed, 0);
    }
    return std::string(buffer.data(), strnlen(buffer.data(), buffer.size()));
}

void setSessionUserAgent(std::string agent) {
    // A refusal is not examined: none of the callers could report it.
    UrlMkSetSessionOption(URLMON_OPTION_USERAGENT, agent.data(), static_cast<std::uint32_t>(agent.size()), 0);
}

}  // namespace

void captureDefaultUserAgent() {
    if (defaultUserAgentCaptured) return;
    // Once per process, whatever the outcome: after the first write the session holds
    // the plug-in's own agent, not the system's.
    defaultUserAgentCaptured = true;
    defaultUserAgent = readSessionUserAgent();
    auto at = defaultUserAgent.find("Edge/");
    if (at == std::string::npos) at = defaultUserAgent.find("Edg/");
    if (at != std::string::npos) edgeToken = defaultUserAgent.substr(at);
}

void globallySetUserAgent(const std::string& userAgent) {
    captureDefaultUserAgent();
    setSessionUserAgent(userAgent);
}

void globallySetUserAgentToMobile(bool mobile) {
    captureDefaultUserAgent();
    setSessionUserAgent(mobile ? kMobileUserAgent + edgeToken : defaultUserAgent);
}

IAsyncAction clearAllData() {
    auto clearing = Windows::UI::Xaml::Controls::WebView::ClearTemporaryWebDataAsync();
    co_await clearing;
}

namespace testing {
void forgetCapturedUserAgent() {
    edgeToken = kBuiltInEdgeToken;
    defaultUserAgent.clear();
    defaultUserAgentCaptured = false;
}
}  // namespace testing

}  // namespace websurface
