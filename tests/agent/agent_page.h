// A page in a real WebKitGTK view with the browser agent injected the way the plug-in does it:
// the bundle and its start call at document start, and a page object _tavlinBridge whose
// postMessage texts the test reads. Everything runs on the calling thread, which must be the
// GTK main thread; waiting pumps the GLib main loop.
#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

typedef struct _WebKitWebView WebKitWebView;
typedef struct _GtkWidget GtkWidget;

namespace agenttest {

// The start call's options as the plug-in writes them with its initial settings.
inline constexpr const char* defaultStartOptions =
    "{ defaultBackgroundEnabled: true, enableConsoleMessageEvents: false, "
    "enableFocusedInputFieldEvents: false, expectedDevicePixelRatio: 1.000000 }";

// The origin test pages are given; nothing is fetched from it.
inline constexpr const char* pageOrigin = "http://agent.test";

struct PageSetup {
  // Text between the parentheses of window.__initTavlin; empty injects the bundle without starting it.
  std::string startOptions = defaultStartOptions;
  bool injectAgent = true;
  // A script run in the top frame at document start before the bundle, to prepare the page.
  std::string beforeAgent;
};

// The bundle evaluated without its start call.
inline PageSetup notStarted() {
  PageSetup setup;
  setup.startOptions.clear();
  return setup;
}

// Started with these options (the text between the parentheses of the start call).
inline PageSetup startedWith(std::string options) {
  PageSetup setup;
  setup.startOptions = std::move(options);
  return setup;
}

// A script run before the bundle, then the start call with the plug-in's initial settings.
inline PageSetup preparedBy(std::string script, std::string options = defaultStartOptions) {
  PageSetup setup;
  setup.beforeAgent = std::move(script);
  setup.startOptions = std::move(options);
  return setup;
}

inline constexpr int viewWidth = 800;
inline constexpr int viewHeight = 600;

class AgentPage {
 public:
  explicit AgentPage(PageSetup setup = {});
  ~AgentPage();
  AgentPage(const AgentPage&) = delete;
  AgentPage& operator=(const AgentPage&) = delete;

  // Loads HTML as if served at baseUri and waits until the load has finished and, when the agent
  // was started, until its first messages (transparency, the parsed title) have arrived.
  void loadHtml(const std::string& html, const std::string& baseUri = std::string(pageOrigin) + "/page.html");
  // Loads tests/agent/pages/<name>, served at pageOrigin + "/" + name.
  void loadPage(const std::string& name);

  // Runs a script in the top frame; returns the completion value as JSON ("undefined" for none).
  // A script that throws fails the test and returns an empty text.
  std::string run(const std::string& script);
  // Runs a script and parses its value.
  nlohmann::json value(const std::string& script);

  // Waits until the script's value is true. False (and a test failure) past a generous deadline.
  bool waitUntil(const std::string& condition, const std::string& what = {});
  // Waits until the test's own condition holds.
  bool waitFor(const std::function<bool()>& condition, const std::string& what);
  // Waits for the first messages of a started agent: the transparency and the current title.
  void settle();
  // Waits until every message the page posted before this call has arrived.
  void sync();

  // Texts posted through _tavlinBridge.postMessage, in arrival order (sync markers left out).
  const std::vector<std::string>& messages() const { return messages_; }
  // Messages whose JSON "type" is the given one, parsed.
  std::vector<nlohmann::json> messagesOfType(const std::string& type) const;
  // Waits for a message of the type and returns the first one not yet returned by an earlier call.
  nlohmann::json nextMessageOfType(const std::string& type);
  void clearMessages();

  WebKitWebView* view() const { return view_; }

  // Called from the script message handler.
  void receive(const std::string& text);

 private:
  WebKitWebView* view_ = nullptr;
  void* manager_ = nullptr;
  GtkWidget* window_ = nullptr;
  std::vector<std::string> messages_;
  std::vector<std::string> markers_;
  std::map<std::string, std::size_t> consumedByType_;
  int nextMarker_ = 0;
  bool loadFinished_ = false;
  bool agentStarted_ = false;
  std::string loadError_;

  friend struct AgentPageCallbacks;
};

// The plug-in's iframe injection: marks are taken from iframes with data-tavlin-target and the
// bundle, escaped for a single-quoted string, is evaluated in each with a start call without options.
std::string iframeInjectionScript();

// The bundle escaped as the plug-in escapes it for a single-quoted script string.
std::string escapedAgentScript();

// Reads a file under tests/agent/pages.
std::string readPage(const std::string& name);

}  // namespace agenttest
