// The application object, activation arguments, the splash screen's image location,
// the installation folder and the markup reader of LoadComponent.
#include "platform/ui/application.h"

#include <glib.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <string_view>

#include "platform/async.h"
#include "platform/testing/application.h"
#include "platform/ui/xaml.h"
#include "presenter.h"

namespace Windows::ApplicationModel::Activation {

// Takes the client size of the current window and lets the presenter place the splash image in it,
// so the rectangle follows the window's present bounds rather than any size fixed at activation.
Foundation::Rect SplashScreen::ImageLocation() const {
    auto bounds = UI::Xaml::Window::Current()->Bounds();
    return platform::ui::presenter::splashImageRect({bounds.Width, bounds.Height});
}

// Each activation-argument object gets its own SplashScreen object, whatever its kind.
IActivatedEventArgs::IActivatedEventArgs(ActivationKind kind, ApplicationExecutionState previous)
    : kind_(kind), previous_(previous), splash_(std::make_shared<Activation::SplashScreen>()) {}

// Fixes the kind to Launch; ApplicationAccess::activate relies on it to route the arguments to
// OnLaunched.
LaunchActivatedEventArgs::LaunchActivatedEventArgs(platform::hstring arguments, ApplicationExecutionState previous)
    : IActivatedEventArgs(ActivationKind::Launch, previous), arguments_(std::move(arguments)) {}

// Fixes the kind to Protocol; activate has no case for it, so these arguments reach OnActivated.
ProtocolActivatedEventArgs::ProtocolActivatedEventArgs(std::shared_ptr<Foundation::Uri> uri,
                                                       ApplicationExecutionState previous)
    : IActivatedEventArgs(ActivationKind::Protocol, previous), uri_(std::move(uri)) {}

// Fixes the kind to File; activate casts the arguments back to this type for OnFileActivated.
FileActivatedEventArgs::FileActivatedEventArgs(std::vector<std::shared_ptr<Storage::StorageFile>> files,
                                               ApplicationExecutionState previous)
    : IActivatedEventArgs(ActivationKind::File, previous), files_(std::move(files)) {}

}  // namespace Windows::ApplicationModel::Activation

namespace {

// Guards installOverride, which setInstallFolder writes and InstalledPath reads.
std::mutex installMutex;
std::string installOverride;

// The holder is allocated once and never deleted, so static destruction at process exit never
// releases the application object it holds.
std::shared_ptr<Windows::UI::Xaml::Application>& currentApp() {
    static auto* app = new std::shared_ptr<Windows::UI::Xaml::Application>();
    return *app;
}

// readlink does not terminate its result, so one byte is kept free for the terminator. On failure
// the answer is "."; otherwise everything before the last slash is kept, e.g. "/opt/app/bin/game"
// gives "/opt/app/bin".
std::string executableFolder() {
    char buffer[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return ".";
    buffer[n] = 0;
    std::string path(buffer);
    auto slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

}  // namespace

namespace Windows::ApplicationModel {
// A non-empty override always wins; an empty one falls back to the executable folder, which is
// computed on the first fallback and cached for the rest of the process.
std::string Package::InstalledPath() {
    std::lock_guard l(installMutex);
    if (!installOverride.empty()) return installOverride;
    static const std::string folder = executableFolder();
    return folder;
}
}  // namespace Windows::ApplicationModel

namespace Windows::UI::Xaml {

using namespace ApplicationModel::Activation;

// The application object may only be made on the UI thread.
Application::Application() { platform::ui::checkThreadAccess(); }
Application::~Application() = default;

// Returns null until adopt has run, and again after resetApplication.
std::shared_ptr<Application> Application::Current() {
    platform::ui::checkThreadAccess();
    return currentApp();
}

// Replaces any earlier application, releasing this holder's reference to it.
void ApplicationAccess::adopt(std::shared_ptr<Application> app) {
    platform::ui::checkThreadAccess();
    currentApp() = std::move(app);
}

// Launch goes to OnLaunched and File to OnFileActivated, each with the arguments cast to their
// concrete type; every other kind, Protocol included, reaches OnActivated with the arguments as
// given.
void ApplicationAccess::activate(Application& app, const std::shared_ptr<IActivatedEventArgs>& args) {
    platform::ui::checkThreadAccess();
    switch (args->Kind()) {
    case ActivationKind::Launch:
        app.OnLaunched(platform::as<LaunchActivatedEventArgs>(args));
        break;
    case ActivationKind::File:
        app.OnFileActivated(platform::as<FileActivatedEventArgs>(args));
        break;
    default:
        app.OnActivated(args);
        break;
    }
}

// ---------------------------------------------------------------------------
// Markup

namespace {

using namespace Controls;

// Every markup failure is raised as E_XAMLPARSEFAILED with the text "file: why".
[[noreturn]] void markupError(const std::string& file, const std::string& why) {
    throw platform::hresult_error(E_XAMLPARSEFAILED, file + ": " + why);
}

// Drops everything up to the first colon, so "x:Page" gives "Page"; a name without a colon is
// returned unchanged.
std::string_view localName(std::string_view name) {
    auto colon = name.find(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// g_ascii_strtod reads numbers the same way whatever the locale. Empty text, trailing characters
// ("12px"), out-of-range values that set errno, and infinities or NaN are all rejected, and out is
// only written on success.
bool parseNumber(const char* text, double& out) {
    char* end = nullptr;
    errno = 0;
    double v = g_ascii_strtod(text, &end);
    if (end == text || *end || errno || !std::isfinite(v)) return false;
    out = v;
    return true;
}

// Named colours must match exactly, case included. Otherwise the text must be "#RRGGBB" or
// "#AARRGGBB": "#80FF0000" gives alpha 0x80, red 0xFF, green 0, blue 0. With six digits the value
// holds only 24 bits, so alpha is set to 255 explicitly.
bool parseColor(std::string_view text, Windows::UI::Color& out) {
    struct Named {
        const char* name;
        Windows::UI::Color color;
    };
    static constexpr Named names[] = {
        {"Transparent", {0, 255, 255, 255}}, {"Black", {255, 0, 0, 0}},      {"White", {255, 255, 255, 255}},
        {"Red", {255, 255, 0, 0}},           {"Green", {255, 0, 128, 0}},     {"Blue", {255, 0, 0, 255}},
        {"Gray", {255, 128, 128, 128}},      {"Orange", {255, 255, 165, 0}},
    };
    for (const auto& n : names)
        if (text == n.name) {
            out = n.color;
            return true;
        }
    if (text.size() != 7 && text.size() != 9) return false;
    if (text[0] != '#') return false;
    std::uint32_t v = 0;
    for (char c : text.substr(1)) {
        int d = g_ascii_xdigit_value(c);
        if (d < 0) return false;
        v = v << 4 | static_cast<std::uint32_t>(d);
    }
    std::uint8_t a = text.size() == 9 ? static_cast<std::uint8_t>(v >> 24) : 255;
    out = {a, static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
    return true;
}

// Matches exactly, case included; on failure out is left unwritten and the caller raises the
// error.
template <class E>
bool parseEnum(std::string_view text, std::initializer_list<std::pair<const char*, E>> values, E& out) {
    for (auto& [name, value] : values)
        if (text == name) {
            out = value;
            return true;
        }
    return false;
}

// Builds the elements of one markup file under its root component.
struct MarkupBuilder {
    // The resource name used in every error message.
    std::string file;
    // The page the markup fills; the markup's root element maps onto this object instead of a new
    // one.
    std::shared_ptr<UserControl> root;
    std::vector<std::shared_ptr<DependencyObject>> stack;  // open elements; the root first
    // Set once the Page element opens. Together with an empty stack it tells a second top-level
    // element apart from the first.
    bool rootSeen = false;

    // The column is fetched but only the line appears in messages.
    std::string where(GMarkupParseContext* context) const {
        int line = 0, column = 0;
        g_markup_parse_context_get_position(context, &line, &column);
        return file + " line " + std::to_string(line);
    }

    // Returns null for any type not listed here, and start turns that into an error.
    static std::shared_ptr<FrameworkElement> make(std::string_view type) {
        if (type == "Grid") return std::make_shared<Grid>();
        if (type == "SwapChainPanel") return std::make_shared<SwapChainPanel>();
        if (type == "Canvas") return std::make_shared<Canvas>();
        if (type == "StackPanel") return std::make_shared<StackPanel>();
        if (type == "Image") return std::make_shared<Image>();
        return nullptr;
    }

    // The element is attached to its parent before its attributes are set, and it is pushed only
    // afterwards, so its children attach to it while its own attributes see the old top of the
    // stack.
    void start(GMarkupParseContext* context, const char* name, const char** attributes, const char** values) {
        const std::string_view type = localName(name);
        std::shared_ptr<FrameworkElement> element;
        if (!rootSeen) {
            if (type != "Page") throw platform::hresult_error(E_XAMLPARSEFAILED, where(context) + ": the root element must be a Page");
            rootSeen = true;
            element = root;
        } else {
            if (stack.empty()) throw platform::hresult_error(E_XAMLPARSEFAILED, where(context) + ": a second root element");
            element = make(type);
            if (!element)
                throw platform::hresult_error(E_XAMLPARSEFAILED, where(context) + ": unknown element " + std::string(type));
            attach(context, element);
        }
        // GMarkup passes names and values as parallel arrays that end with a null name.
        for (int i = 0; attributes[i]; ++i) set(context, *element, attributes[i], values[i]);
        stack.push_back(element);
    }

    // A panel takes any number of children, a page exactly one; any other parent refuses children,
    // e.g. a Grid inside an Image.
    void attach(GMarkupParseContext* context, const std::shared_ptr<FrameworkElement>& element) {
        auto& parent = stack.back();
        if (auto panel = std::dynamic_pointer_cast<Panel>(parent)) {
            panel->Children().Append(element);
        } else if (auto control = std::dynamic_pointer_cast<UserControl>(parent)) {
            if (control->Content())
                throw platform::hresult_error(E_XAMLPARSEFAILED, where(context) + ": a page holds one element");
            control->Content(element);
        } else {
            throw platform::hresult_error(E_XAMLPARSEFAILED,
                                          where(context) + ": " + parent->RuntimeClassName() + " holds no elements");
        }
    }

    // Quotes both the rejected value and the attribute name in the message.
    [[noreturn]] void bad(GMarkupParseContext* context, std::string_view attribute, const char* value) const {
        throw platform::hresult_error(E_XAMLPARSEFAILED,
                                      where(context) + ": \"" + value + "\" is no value for " + std::string(attribute));
    }

    // Attribute names keep their prefixes, unlike element names. Namespace declarations,
    // design-time "d:" attributes, mc:Ignorable and x:Class are skipped. After that the size,
    // content and layout groups are asked in turn; the first that claims the attribute ends the
    // search, and an unclaimed attribute is an error.
    void set(GMarkupParseContext* context, FrameworkElement& element, std::string_view attribute, const char* value) {
        if (attribute == "xmlns" || attribute.starts_with("xmlns:") || attribute.starts_with("d:") ||
            attribute == "mc:Ignorable" || attribute == "x:Class")
            return;
        if (attribute == "x:Name" || attribute == "Name") {
            element.Name(platform::hstring(platform::toUtf16(value)));
            return;
        }
        if (setSize(context, element, attribute, value) || setContent(context, element, attribute, value) ||
            setLayout(context, element, attribute, value))
            return;
        throw platform::hresult_error(E_XAMLPARSEFAILED, where(context) + ": unknown attribute " + std::string(attribute));
    }

    // Canvas.Left and Canvas.Top are stored as attached values on the element itself, whatever its
    // parent is; e.g. Canvas.Left="12.5" stores 12.5.
    bool setSize(GMarkupParseContext* context, FrameworkElement& element, std::string_view attribute, const char* value) {
        if (attribute != "Width" && attribute != "Height" && attribute != "Canvas.Left" && attribute != "Canvas.Top")
            return false;
        double number = 0;
        if (!parseNumber(value, number)) bad(context, attribute, value);
        if (attribute == "Width") element.Width(number);
        if (attribute == "Height") element.Height(number);
        if (attribute == "Canvas.Left") element.attachedValue("Canvas.Left", number);
        if (attribute == "Canvas.Top") element.attachedValue("Canvas.Top", number);
        return true;
    }

    // Background is accepted only on panels, so it fails on the Page root and on an Image. Source
    // is passed on as written, without checking that it exists.
    bool setContent(GMarkupParseContext* context, FrameworkElement& element, std::string_view attribute, const char* value) {
        if (attribute == "Background") {
            auto* panel = dynamic_cast<Panel*>(&element);
            Windows::UI::Color color;
            if (!panel || !parseColor(value, color)) bad(context, attribute, value);
            panel->Background(std::make_shared<Media::SolidColorBrush>(color));
            return true;
        }
        if (attribute == "Source") {
            auto* image = dynamic_cast<Image*>(&element);
            if (!image) bad(context, attribute, value);
            image->Source(platform::hstring(platform::toUtf16(value)));
            return true;
        }
        return false;
    }

    // Each value must name a member exactly, e.g. "center" is rejected where "Center" is accepted.
    bool setLayout(GMarkupParseContext* context, FrameworkElement& element, std::string_view attribute, const char* value) {
        if (attribute == "HorizontalAlignment") {
            Xaml::HorizontalAlignment a;
            if (!parseEnum<Xaml::HorizontalAlignment>(value,
                                                      {{"Left", HorizontalAlignment::Left},
                                                       {"Center", HorizontalAlignment::Center},
                                                       {"Right", HorizontalAlignment::Right},
                                                       {"Stretch", HorizontalAlignment::Stretch}},
                                                      a))
                bad(context, attribute, value);
            element.HorizontalAlignment(a);
            return true;
        }
        if (attribute == "VerticalAlignment") {
            Xaml::VerticalAlignment a;
            if (!parseEnum<Xaml::VerticalAlignment>(value,
                                                    {{"Top", VerticalAlignment::Top},
                                                     {"Center", VerticalAlignment::Center},
                                                     {"Bottom", VerticalAlignment::Bottom},
                                                     {"Stretch", VerticalAlignment::Stretch}},
                                                    a))
                bad(context, attribute, value);
            element.VerticalAlignment(a);
            return true;
        }
        if (attribute == "Visibility") {
            Xaml::Visibility v;
            if (!parseEnum<Xaml::Visibility>(value, {{"Visible", Visibility::Visible}, {"Collapsed", Visibility::Collapsed}}, v))
                bad(context, attribute, value);
            element.Visibility(v);
            return true;
        }
        return false;
    }

    // GMarkup only reports end tags that balance a start tag, and start pushes on success, so each
    // call pops the element it closes.
    void end() { stack.pop_back(); }

    // Only whitespace may appear between elements; "<Grid>hi</Grid>" fails. CDATA is parsed as
    // text, so it fails too unless it is blank.
    void text(GMarkupParseContext* context, std::string_view text) {
        for (char c : text)
            if (!g_ascii_isspace(c)) throw platform::hresult_error(E_XAMLPARSEFAILED, where(context) + ": text outside any attribute");
    }
};

// GMarkup's callbacks report errors through GError; the builder's platform errors are
// carried across the parser and raised again after it.
struct ParseRun {
    // Holds the parse state that the callbacks reach through the parser's user data.
    MarkupBuilder builder;
    std::exception_ptr error;
};

// Exceptions must not unwind through GLib's C frames, so they are stored here instead, and setting
// the GError makes GMarkup stop parsing and report failure.
template <class F>
void guarded(ParseRun* run, GError** error, F&& step) {
    try {
        step();
    } catch (...) {
        run->error = std::current_exception();
        g_set_error_literal(error, G_MARKUP_ERROR, G_MARKUP_ERROR_INVALID_CONTENT, "markup step failed");
    }
}

// The callbacks are, in order, start element, end element and text; passthrough and error
// callbacks are not used.
const GMarkupParser markupParser = {
    [](GMarkupParseContext* context, const char* name, const char** attributes, const char** values, gpointer data,
       GError** error) {
        auto* run = static_cast<ParseRun*>(data);
        guarded(run, error, [&] { run->builder.start(context, name, attributes, values); });
    },
    [](GMarkupParseContext*, const char*, gpointer data, GError** error) {
        auto* run = static_cast<ParseRun*>(data);
        guarded(run, error, [&] { run->builder.end(); });
    },
    [](GMarkupParseContext* context, const char* text, gsize length, gpointer data, GError** error) {
        auto* run = static_cast<ParseRun*>(data);
        guarded(run, error, [&] { run->builder.text(context, std::string_view(text, length)); });
    },
    nullptr,
    nullptr,
};

// An attached value on the page that LoadComponent sets after a successful load, so each page is
// filled at most once.
constexpr const char* kLoadedMark = "platform.ComponentLoaded";

}  // namespace

void Application::LoadComponent(const std::shared_ptr<platform::Object>& component,
                                const std::shared_ptr<Foundation::Uri>& resourceLocator) {
    platform::ui::checkThreadAccess();
    platform::failurePoint("Application.LoadComponent");
    auto root = std::dynamic_pointer_cast<UserControl>(component);
    if (!root || !resourceLocator) throw platform::hresult_invalid_argument("LoadComponent needs a page and a location");
    // A page that has already been loaded is left as it is; the file is not read again.
    if (root->attachedValue(kLoadedMark) != 0) return;

    const std::string uri = platform::toUtf8(resourceLocator->AbsoluteUri().view());
    constexpr std::string_view kAppx = "ms-appx:///";
    if (!uri.starts_with(kAppx)) throw platform::hresult_invalid_argument("not an application resource: " + uri);
    // Unescaping happens before the checks below, so an escaped "%2E%2E" is still caught. GLib
    // returns null for a malformed escape.
    g_autofree char* relative = g_uri_unescape_string(uri.c_str() + kAppx.size(), nullptr);
    if (!relative) throw platform::hresult_invalid_argument("not an application resource: " + uri);
    const std::string name = relative;
    if (name.empty() || name.find("..") != std::string::npos)
        throw platform::hresult_invalid_argument("not an application resource: " + uri);
    const std::string path = ApplicationModel::Package::InstalledPath() + "/" + name;

    g_autofree gchar* contents = nullptr;
    gsize length = 0;
    g_autoptr(GError) error = nullptr;
    if (!g_file_get_contents(path.c_str(), &contents, &length, &error))
        throw platform::hresult_error(ERROR_FILE_NOT_FOUND_HR, name + ": " + (error ? error->message : "cannot read it"));

    ParseRun run;
    run.builder.file = name;
    run.builder.root = root;
    bool ok;
    {
        // The parse context is scoped so that it is freed before any stored exception is raised
        // again below.
        g_autoptr(GMarkupParseContext) context =
            g_markup_parse_context_new(&markupParser, G_MARKUP_TREAT_CDATA_AS_TEXT, &run, nullptr);
        // end_parse reports input that ends inside an open element, which parse alone accepts.
        ok = g_markup_parse_context_parse(context, contents, static_cast<gssize>(length), &error) &&
             g_markup_parse_context_end_parse(context, &error);
    }
    // The builder's own error wins over GLib's generic "markup step failed" message.
    if (run.error) std::rethrow_exception(run.error);
    // Empty or whitespace-only input parses without error but never opens a root, so it is refused
    // here.
    if (!ok || !run.builder.rootSeen) markupError(name, error ? error->message : "no elements");
    // The mark is set only after a complete parse; any failure above throws before reaching this
    // line.
    root->attachedValue(kLoadedMark, 1);
}

}  // namespace Windows::UI::Xaml

namespace platform {
// Null is ignored. Off the UI thread the deletion is posted to the UI loop; if posting throws, the
// object is deleted on the calling thread instead.
void destroyOnUiThread(Object* object) noexcept {
    if (!object) return;
    if (!ui::hasThreadAccess()) {
        try {
            scheduling::postToUi([object] { delete object; });
            return;
        } catch (...) {
            // No UI loop any more: the process is ending.
        }
    }
    delete object;
}
}  // namespace platform

// ---------------------------------------------------------------------------
// Testing interface

namespace platform::testing {

// An empty folder clears the override, and InstalledPath falls back to the executable folder.
void setInstallFolder(const std::string& folder) {
    std::lock_guard l(installMutex);
    installOverride = folder;
}

// Must run on the UI thread, because Current checks access there; it throws when no application
// has been adopted.
void activate(const std::shared_ptr<Windows::ApplicationModel::Activation::IActivatedEventArgs>& args) {
    auto app = Windows::UI::Xaml::Application::Current();
    if (!app) throw hresult_illegal_method_call("no application object");
    Windows::UI::Xaml::ApplicationAccess::activate(*app, args);
}

// Drops this holder's reference; afterwards Current returns null until the next adopt.
void resetApplication() {
    platform::ui::checkThreadAccess();
    currentApp() = nullptr;
}

}  // namespace platform::testing
