/*
 * Drives a WebKitGTK view in an offscreen GTK window for the agent tests. The constructor installs
 * the bridge object, an optional preparation script and the agent bundle as document-start user
 * scripts. Texts the page posts reach receive through the script message handler. Every wait goes
 * through waitFor, which turns the GLib main loop on the calling thread. Page loads, script
 * results and messages therefore only progress while some wait is running. Sync markers are kept
 * apart from the page's messages, so tests that count messages never see them.
 */
#include "agent/agent_page.h"

#include "agent/BrowserAgentScript.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>

namespace agenttest {

namespace {

// Generous: only a broken page ever comes near it. A full parallel suite on a busy machine,
// or the sanitizers, take half a minute for a page that loads in a second when alone.
constexpr auto waitLimit = std::chrono::seconds(120);

// receive treats any text that starts with this prefix as a sync marker, so such texts never
// appear in messages().
constexpr const char* syncPrefix = "__agent_test_sync__:";

// The page object the plug-in adds to every page, forwarding each text to the test.
constexpr const char* bridgeScript =
    "window._tavlinBridge = { postMessage: function (text) {"
    " window.webkit.messageHandlers.tavlinBridge.postMessage(String(text)); } };";

// gtk_init_check runs only once per process because of the function-local static. Every later
// AgentPage repeats that first outcome, so if GTK failed to start, each page fails the test.
void ensureGtk() {
  static const bool initialised = gtk_init_check(nullptr, nullptr);
  if (!initialised) {
    FAIL() << "GTK could not start: the agent tests need an X display (run them under xvfb-run)";
  }
}

// The content manager keeps its own reference to the script, so the local one is released right
// away.
void addUserScript(WebKitUserContentManager* manager, const std::string& source,
                   WebKitUserContentInjectedFrames frames) {
  WebKitUserScript* script = webkit_user_script_new(source.c_str(), frames,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
}

// The search resumes after the inserted text, so a replacement that contains the pattern is not
// replaced again. For example, replacing ' with \' in a'b gives a\'b, and that new quote is not
// escaped a second time.
std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
  std::size_t position = 0;
  while ((position = text.find(from, position)) != std::string::npos) {
    text.replace(position, from.size(), to);
    position += to.size();
  }
  return text;
}

// The result of one asynchronous evaluation. It is shared by run and the completion callback, and
// done is set only after json or error has been filled in.
struct Evaluation {
  bool done = false;
  std::string json;
  std::string error;
};

}  // namespace

// These static signal handlers are friends of AgentPage, so they can set its private load state.
struct AgentPageCallbacks {
  static void scriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    gchar* text = jsc_value_to_string(value);
    // A null text from the conversion becomes an empty string, so receive always gets a valid
    // string.
    static_cast<AgentPage*>(data)->receive(text ? text : "");
    g_free(text);
  }

  static void loadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    if (event == WEBKIT_LOAD_FINISHED) {
      static_cast<AgentPage*>(data)->loadFinished_ = true;
    }
  }

  static gboolean loadFailed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer data) {
    // loadHtml compares this error text against an empty string after the load finishes. Returning
    // FALSE leaves the signal open to other handlers.
    static_cast<AgentPage*>(data)->loadError_ = std::string(uri) + ": " + error->message;
    return FALSE;
  }

  static void evaluated(GObject* source, GAsyncResult* result, gpointer data) {
    // Owned by the callback: a test that gave up waiting must not leave it dangling.
    std::unique_ptr<std::shared_ptr<Evaluation>> holder(static_cast<std::shared_ptr<Evaluation>*>(data));
    Evaluation& evaluation = **holder;
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
    if (!value) {
      evaluation.error = error ? error->message : "unknown error";
      if (error) {
        g_error_free(error);
      }
    } else {
      // undefined has no JSON form, so it is reported as the text "undefined", which value maps to
      // null.
      if (jsc_value_is_undefined(value)) {
        evaluation.json = "undefined";
      } else {
        // With an indent of 0 the JSON is compact; for example, true becomes the text true. A
        // value that has no JSON text is also reported as "undefined".
        gchar* json = jsc_value_to_json(value, 0);
        evaluation.json = json ? json : "undefined";
        g_free(json);
      }
      g_object_unref(value);
    }
    evaluation.done = true;
  }
};

AgentPage::AgentPage(PageSetup setup) {
  ensureGtk();
  // The page counts as started only when the bundle is injected and a start call is appended.
  // loadHtml settles only in that case, since a page without the agent would never post the
  // awaited messages.
  agentStarted_ = setup.injectAgent && !setup.startOptions.empty();
  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  g_signal_connect(manager, "script-message-received::tavlinBridge", G_CALLBACK(AgentPageCallbacks::scriptMessage),
                   this);
  webkit_user_content_manager_register_script_message_handler(manager, "tavlinBridge");
  // Added before the bundle, so this script runs first in the top frame at document start.
  if (!setup.beforeAgent.empty()) {
    addUserScript(manager, setup.beforeAgent, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME);
  }
  // In every frame, so that an agent in an iframe could post if it wrongly tried.
  addUserScript(manager, bridgeScript, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES);
  if (setup.injectAgent) {
    std::string agent = websurface::browserAgentScript;
    if (!setup.startOptions.empty()) {
      // The start call is appended to the same script as the bundle. For example, the options { a:
      // 1 } add ;window.__initTavlin({ a: 1 }); to the end.
      agent += ";window.__initTavlin(" + setup.startOptions + ");";
    }
    addUserScript(manager, agent, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME);
  }

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", manager, nullptr));
  // The view holds its own reference to the manager. manager_ is kept only as a plain pointer, so
  // the destructor can disconnect the handler that was bound to this object.
  g_object_unref(manager);
  manager_ = manager;
  g_signal_connect(view_, "load-changed", G_CALLBACK(AgentPageCallbacks::loadChanged), this);
  g_signal_connect(view_, "load-failed", G_CALLBACK(AgentPageCallbacks::loadFailed), this);

  // The offscreen window gives the view a real 800 by 600 size without showing anything on screen.
  window_ = gtk_offscreen_window_new();
  gtk_window_set_default_size(GTK_WINDOW(window_), viewWidth, viewHeight);
  gtk_widget_set_size_request(GTK_WIDGET(view_), viewWidth, viewHeight);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  gtk_widget_show_all(window_);
}

AgentPage::~AgentPage() {
  if (!view_) {
    return;
  }
  // Handlers bound to this object are disconnected before the window is destroyed, so no late
  // signal can reach an AgentPage that is being torn down.
  g_signal_handlers_disconnect_by_data(view_, this);
  g_signal_handlers_disconnect_by_data(manager_, this);
  gtk_widget_destroy(window_);
}

void AgentPage::loadHtml(const std::string& html, const std::string& baseUri) {
  // Both values are reset first, so a finish or error left over from an earlier load cannot end
  // this wait or fail this check.
  loadFinished_ = false;
  loadError_.clear();
  webkit_web_view_load_html(view_, html.c_str(), baseUri.c_str());
  waitFor([this] { return loadFinished_; }, "the page load of " + baseUri);
  EXPECT_EQ(loadError_, "");
  if (agentStarted_) {
    settle();
  }
}

void AgentPage::settle() {
  // The title poll posts the parsed title at its first tick after the start; tests that count
  // messages start from there.
  waitFor([&] { return !messagesOfType("tavlin.webview.pageTransparencyDetermined").empty(); },
          "the transparency message");
  // The title is read from the page once. The wait then lasts until the latest titleChanged
  // message carries that same value.
  const auto title = value("document.title");
  waitFor([&] {
    const auto titles = messagesOfType("tavlin.webview.titleChanged");
    return !titles.empty() && titles.back()["value"] == title;
  }, "the page's title to be posted");
  // Syncing last guarantees that every message posted while settling is already in messages_ when
  // loadHtml returns.
  sync();
}

void AgentPage::loadPage(const std::string& name) {
  loadHtml(readPage(name), std::string(pageOrigin) + "/" + name);
}

std::string AgentPage::run(const std::string& script) {
  // The completion callback gets its own heap-held copy of this pointer. If waitFor gives up, the
  // callback can still write into an Evaluation that stays alive.
  auto evaluation = std::make_shared<Evaluation>();
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, AgentPageCallbacks::evaluated,
                                      new std::shared_ptr<Evaluation>(evaluation));
  // On timeout, waitFor has already recorded the failure, and an empty text is returned.
  if (!waitFor([&] { return evaluation->done; }, "the script " + script.substr(0, 200))) {
    return {};
  }
  if (!evaluation->error.empty()) {
    ADD_FAILURE() << "the script threw: " << evaluation->error << "\nscript: " << script.substr(0, 500);
    return {};
  }
  return evaluation->json;
}

nlohmann::json AgentPage::value(const std::string& script) {
  std::string json = run(script);
  // An empty text, which means failure or a timeout, and "undefined" both become JSON null, so
  // parse only ever sees real JSON.
  if (json.empty() || json == "undefined") {
    return nullptr;
  }
  return nlohmann::json::parse(json);
}

bool AgentPage::waitUntil(const std::string& condition, const std::string& what) {
  // Wrapping the condition in !!( ) turns any truthy value into the text true. Each check is a
  // full evaluation that itself waits through run.
  return waitFor([&] { return run("!!(" + condition + ")") == "true"; }, what.empty() ? condition : what);
}

bool AgentPage::waitFor(const std::function<bool()>& condition, const std::string& what) {
  const auto deadline = std::chrono::steady_clock::now() + waitLimit;
  // Wakes the loop now and then so the deadline is seen even when nothing else happens.
  guint wakeUp = g_timeout_add(20, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  bool met = true;
  // A condition that already holds returns true at once, without turning the loop.
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "gave up waiting for " << what;
      met = false;
      break;
    }
    // The call blocks until at least one event is handled, and the 20 ms timer bounds how long
    // that takes.
    g_main_context_iteration(nullptr, TRUE);
  }
  g_source_remove(wakeUp);
  return met;
}

void AgentPage::sync() {
  // Markers are numbered, so each sync waits only for its own: first __agent_test_sync__:0, then
  // __agent_test_sync__:1.
  const std::string marker = syncPrefix + std::to_string(nextMarker_++);
  // The marker travels through the same bridge as the page's messages. Its arrival is taken as the
  // sign that messages posted earlier have arrived too.
  run("window._tavlinBridge.postMessage('" + marker + "')");
  waitFor([&] {
    for (const auto& seen : markers_) {
      if (seen == marker) {
        return true;
      }
    }
    return false;
  }, "the page's messages to arrive");
}

void AgentPage::receive(const std::string& text) {
  // rfind at position 0 works as a starts-with test.
  if (text.rfind(syncPrefix, 0) == 0) {
    markers_.push_back(text);
  } else {
    messages_.push_back(text);
  }
}

// Each call parses the texts again. Texts that are not JSON are skipped, because parsing without
// exceptions returns a discarded value that is not an object.
std::vector<nlohmann::json> AgentPage::messagesOfType(const std::string& type) const {
  std::vector<nlohmann::json> found;
  for (const auto& text : messages_) {
    auto message = nlohmann::json::parse(text, nullptr, false);
    if (message.is_object() && message.contains("type") && message["type"] == type) {
      found.push_back(message);
    }
  }
  return found;
}

nlohmann::json AgentPage::nextMessageOfType(const std::string& type) {
  // operator[] starts a new type at 0. The count survives across calls until clearMessages resets
  // it.
  std::size_t& consumed = consumedByType_[type];
  if (!waitFor([&] { return messagesOfType(type).size() > consumed; }, "a message of type " + type)) {
    return nullptr;
  }
  // With two titleChanged messages, the first call returns index 0 and the second index 1. A third
  // call waits for a third message.
  return messagesOfType(type)[consumed++];
}

void AgentPage::clearMessages() {
  // Sync markers and the marker counter are left as they are, so later syncs still wait for fresh
  // numbers.
  messages_.clear();
  consumedByType_.clear();
}

// Single quotes are escaped, and the two-character sequences \n and \r are doubled to \\n and \\r.
// A single-quoted literal then reads them back as a backslash followed by a letter, exactly as in
// the bundle. A \b sequence is left alone, so it reads back as a backspace.
std::string escapedAgentScript() {
  std::string text = websurface::browserAgentScript;
  text = replaceAll(text, "'", "\\'");
  text = replaceAll(text, "\\n", "\\\\n");
  text = replaceAll(text, "\\r", "\\\\r");
  return text;
}

std::string iframeInjectionScript() {
  // The attribute is removed before evaluating, so running this script again skips iframes that
  // were already injected.
  return "document.querySelectorAll('iframe[data-tavlin-target]').forEach(iframe => { "
         "iframe.removeAttribute('data-tavlin-target');iframe.contentWindow.eval('" +
         escapedAgentScript() + ";window.__initTavlin();');});";
}

std::string readPage(const std::string& name) {
  // Binary mode keeps the file's bytes exactly as stored.
  std::ifstream file(std::string(AGENT_TEST_PAGES_DIR) + "/" + name, std::ios::binary);
  if (!file) {
    ADD_FAILURE() << "no test page " << name;
    return {};
  }
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

}  // namespace agenttest
