// Application::Start on this platform: the package manifest, the command line as
// activations, the single instance on the session bus, the real window with the
// system splash screen, and the UI loop.
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <glib-unix.h>
#include <glib.h>
#include <limits.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "app_start.h"
#include "app_window.h"
#include "platform/activation.h"
#include "platform/runtime.h"
#include "platform/testing/application.h"
#include "platform/ui/application.h"
#include "platform/web/webkit.h"
#include "../web/webkit/rendering.h"

namespace platform::ui::appstart {

using namespace Windows::ApplicationModel::Activation;

namespace {

std::string_view localName(std::string_view name) {
    auto colon = name.find(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

struct ManifestReader {
    ManifestInfo info;
    std::vector<std::string> open;  // element names, outermost first
    std::string text;
};

const GMarkupParser manifestParser = {
    [](GMarkupParseContext*, const char* name, const char** attributes, const char** values, gpointer data, GError**) {
        auto* r = static_cast<ManifestReader*>(data);
        auto element = localName(name);
        r->open.emplace_back(element);
        r->text.clear();
        for (int i = 0; attributes[i]; ++i) {
            std::string_view a = attributes[i];
            if (element == "SplashScreen" && a == "Image") r->info.splashImage = values[i];
            if (element == "SplashScreen" && a == "BackgroundColor") r->info.splashColour = values[i];
            if (element == "Protocol" && a == "Name") r->info.protocols.emplace_back(values[i]);
            if (element == "Identity" && a == "Name") r->info.identity = values[i];
        }
    },
    [](GMarkupParseContext*, const char*, gpointer data, GError**) {
        auto* r = static_cast<ManifestReader*>(data);
        g_autofree gchar* copy = g_strstrip(g_strdup(r->text.c_str()));
        const std::string trimmed = copy;
        const std::string& element = r->open.back();
        if (element == "FileType" && !trimmed.empty()) {
            g_autofree gchar* lower = g_ascii_strdown(trimmed.c_str(), -1);
            r->info.fileTypes.emplace_back(lower);
        }
        if (element == "DisplayName" && r->open.size() >= 2 && r->open[r->open.size() - 2] == "Properties")
            r->info.displayName = trimmed;
        r->open.pop_back();
        r->text.clear();
    },
    [](GMarkupParseContext*, const char* text, gsize length, gpointer data, GError**) {
        static_cast<ManifestReader*>(data)->text.append(text, length);
    },
    nullptr,
    nullptr,
};

bool hasFileType(const std::string& path, const ManifestInfo& manifest) {
    auto dot = path.rfind('.');
    auto slash = path.rfind('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
    g_autofree gchar* ext = g_ascii_strdown(path.c_str() + dot, -1);
    bool known = false;
    for (const auto& t : manifest.fileTypes) known = known || t == ext;
    return known;
}

std::string absolutePath(const std::string& path, const std::string& cwd) {
    g_autofree gchar* joined =
        g_path_is_absolute(path.c_str()) ? g_strdup(path.c_str()) : g_build_filename(cwd.c_str(), path.c_str(), nullptr);
    g_autofree gchar* canonical = g_canonicalize_filename(joined, nullptr);
    return canonical;
}

}  // namespace

ManifestInfo readManifest(const std::string& path) {
    ManifestReader reader;
    g_autofree gchar* contents = nullptr;
    gsize length = 0;
    if (!g_file_get_contents(path.c_str(), &contents, &length, nullptr)) return reader.info;
    g_autoptr(GMarkupParseContext) context =
        g_markup_parse_context_new(&manifestParser, G_MARKUP_TREAT_CDATA_AS_TEXT, &reader, nullptr);
    bool ok = g_markup_parse_context_parse(context, contents, gssize(length), nullptr) &&
              g_markup_parse_context_end_parse(context, nullptr);
    if (!ok) return ManifestInfo{};
    reader.info.read = true;
    return reader.info;
}

namespace {

// Options end at "--"; anything else starting with '-' is refused.
bool splitOptions(const std::vector<std::string>& args, CommandLine& r, std::vector<std::string>& positional) {
    bool options = true;
    for (const auto& a : args) {
        if (options && a == "--") {
            options = false;
        } else if (options && (a == "--help" || a == "-h")) {
            r.help = true;
            return false;
        } else if (options && a.size() > 1 && a[0] == '-') {
            r.messages.push_back("unknown option " + a);
            r.status = 2;
            return false;
        } else {
            positional.push_back(a);
        }
    }
    return true;
}

// A lone URI of the application's protocol; false when the argument is something else.
bool protocolActivation(const std::vector<std::string>& positional, const ManifestInfo& manifest,
                        ApplicationExecutionState previous, CommandLine& r) {
    if (positional.size() != 1) return false;
    g_autofree gchar* scheme = g_uri_parse_scheme(positional[0].c_str());
    if (!scheme) return false;
    bool ours = false;
    for (const auto& p : manifest.protocols) ours = ours || g_ascii_strcasecmp(p.c_str(), scheme) == 0;
    if (!ours) return false;
    try {
        auto uri = std::make_shared<Windows::Foundation::Uri>(platform::hstring(toUtf16(positional[0])));
        r.activation = std::make_shared<ProtocolActivatedEventArgs>(uri, previous);
    } catch (const hresult_error&) {
        r.messages.push_back("not a valid address: " + positional[0]);
        r.status = 2;
    }
    return true;
}

// Files of the types the application opens; false when some argument is not one. "file:" URIs
// in positional become paths either way.
bool fileActivation(std::vector<std::string>& positional, const std::string& cwd, const ManifestInfo& manifest,
                    ApplicationExecutionState previous, bool firstStart, CommandLine& r) {
    // A desktop hands files over as "file:" URIs.
    for (auto& p : positional) {
        if (g_ascii_strncasecmp(p.c_str(), "file:", 5) != 0) continue;
        if (g_autofree gchar* local = g_filename_from_uri(p.c_str(), nullptr, nullptr)) p = local;
    }
    bool allFiles = !positional.empty();
    for (const auto& p : positional) allFiles = allFiles && hasFileType(p, manifest);
    if (!allFiles) return false;
    std::vector<std::shared_ptr<Windows::Storage::StorageFile>> files;
    for (const auto& p : positional) {
        std::string path = absolutePath(p, cwd);
        if (!g_file_test(path.c_str(), G_FILE_TEST_EXISTS)) {
            r.messages.push_back("no such file: " + p);
            r.status = 1;
        } else if (!g_file_test(path.c_str(), G_FILE_TEST_IS_REGULAR)) {
            r.messages.push_back("not a file: " + p);
            r.status = 1;
        } else {
            files.push_back(std::make_shared<Windows::Storage::StorageFile>(platform::hstring(toUtf16(path)), path));
        }
    }
    if (!files.empty())
        r.activation = std::make_shared<FileActivatedEventArgs>(std::move(files), previous);
    else if (firstStart)
        r.activation = std::make_shared<LaunchActivatedEventArgs>(platform::hstring(), previous);
    return true;
}

// The application runs in its installation folder: an argument that names something in
// the starter's folder goes over as its absolute path.
std::string launchArguments(const std::vector<std::string>& positional, const std::string& cwd) {
    std::string joined;
    for (std::size_t i = 0; i < positional.size(); ++i) {
        std::string argument = positional[i];
        if (!argument.empty() && !g_path_is_absolute(argument.c_str())) {
            std::string path = absolutePath(argument, cwd);
            if (g_file_test(path.c_str(), G_FILE_TEST_EXISTS)) argument = path;
        }
        joined += (i ? " " : "") + argument;
    }
    return joined;
}

}  // namespace

CommandLine parseCommandLine(const std::vector<std::string>& args, const std::string& cwd, const ManifestInfo& manifest,
                             bool firstStart) {
    CommandLine r;
    const auto previous = firstStart ? ApplicationExecutionState::NotRunning : ApplicationExecutionState::Running;
    std::vector<std::string> positional;
    if (!splitOptions(args, r, positional)) return r;
    if (protocolActivation(positional, manifest, previous, r)) return r;
    if (fileActivation(positional, cwd, manifest, previous, firstStart, r)) return r;
    r.activation = std::make_shared<LaunchActivatedEventArgs>(
        platform::hstring(toUtf16(launchArguments(positional, cwd))), previous);
    return r;
}

std::string usage(const std::string& program, const ManifestInfo& manifest) {
    std::string protocol = manifest.protocols.empty() ? "" : manifest.protocols.front();
    std::string types;
    for (const auto& t : manifest.fileTypes) types += (types.empty() ? "" : " ") + t;
    std::string u = "usage: " + program + " [ARGUMENT...]\n";
    if (!protocol.empty()) u += "       " + program + " " + protocol + ":...\n";
    if (!types.empty()) u += "       " + program + " FILE...\n";
    u += "\nStarts " + (manifest.displayName.empty() ? program : manifest.displayName) +
         ", or hands the activation to the one already running.\n"
         "  (none), ARGUMENT...  a launch, with the arguments as given\n";
    if (!protocol.empty()) u += "  " + protocol + ":...  a protocol activation with that URI\n";
    if (!types.empty()) u += "  FILE...              a file activation (" + types + "); each file must exist\n";
    u += "  --help               this text\n";
    return u;
}

}  // namespace platform::ui::appstart

// ---------------------------------------------------------------------------
// Start

namespace Windows::UI::Xaml {

namespace {

using namespace platform::ui::appstart;

std::string programName() {
    char buffer[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return "app";
    buffer[n] = 0;
    const char* slash = std::strrchr(buffer, '/');
    return slash ? slash + 1 : buffer;
}

std::vector<std::string> processArguments() {
    std::vector<std::string> args;
    g_autofree gchar* contents = nullptr;
    gsize length = 0;
    if (!g_file_get_contents("/proc/self/cmdline", &contents, &length, nullptr)) return args;
    std::size_t start = 0;
    for (std::size_t i = 0; i < length; ++i) {
        if (contents[i] == 0) {
            args.emplace_back(contents + start, i - start);
            start = i + 1;
        }
    }
    if (!args.empty()) args.erase(args.begin());  // the program
    return args;
}

std::string currentDirectory() {
    g_autofree gchar* cwd = g_get_current_dir();
    return cwd;
}

bool parseSplashColour(const std::string& text, Windows::UI::Color& out) {
    if (text == "transparent") {
        out = {0, 0, 0, 0};
        return true;
    }
    if (text.size() == 7 && text[0] == '#') {
        unsigned v = 0;
        for (char c : text.substr(1)) {
            int d = g_ascii_xdigit_value(c);
            if (d < 0) return false;
            v = v << 4 | unsigned(d);
        }
        out = {255, std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)};
        return true;
    }
    return false;
}

struct StartState {
    ManifestInfo manifest;
    std::string program;
};
StartState* startState = nullptr;

// Hands an activation to the application, on the UI thread; a failure is reported and
// the application goes on.
void deliver(const std::shared_ptr<ApplicationModel::Activation::IActivatedEventArgs>& args) {
    if (!args) return;
    try {
        auto app = Application::Current();
        if (!app) return;
        ApplicationAccess::activate(*app, args);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: the activation failed: %s\n", startState->program.c_str(), e.what());
    }
}

int onCommandLine(GApplication*, GApplicationCommandLine* commandLine, gpointer) {
    int argc = 0;
    g_auto(GStrv) argv = g_application_command_line_get_arguments(commandLine, &argc);
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    const gchar* cwd = g_application_command_line_get_cwd(commandLine);
    auto parsed = parseCommandLine(args, cwd ? cwd : "/", startState->manifest, false);
    if (parsed.help) g_application_command_line_print(commandLine, "%s", usage(startState->program, startState->manifest).c_str());
    for (const auto& m : parsed.messages)
        g_application_command_line_printerr(commandLine, "%s: %s\n", startState->program.c_str(), m.c_str());
    deliver(parsed.activation);
    return parsed.status;
}

// Help, and mistakes on the command line, end the start before anything is shown.
std::optional<int> answeredAtOnce(const CommandLine& parsed, const std::string& program, const ManifestInfo& manifest) {
    if (parsed.help) {
        std::fputs(usage(program, manifest).c_str(), stdout);
        return 0;
    }
    if (parsed.status == 2) {
        for (const auto& m : parsed.messages) std::fprintf(stderr, "%s: %s\n", program.c_str(), m.c_str());
        std::fprintf(stderr, "(%s --help tells more)\n", program.c_str());
        return 2;
    }
    return std::nullopt;
}

// One instance per user session: a later start hands its command line to this one and
// ends with the status it answers.
std::optional<int> handedToRunningInstance(const std::string& program, const ManifestInfo& manifest,
                                           std::vector<std::string> args) {
    std::string id = "app." + (manifest.identity.empty() ? program : manifest.identity);
    for (char& c : id)
        if (!g_ascii_isalnum(c) && c != '.' && c != '_' && c != '-') c = '_';
    g_autoptr(GApplication) gapp = g_application_new(g_application_id_is_valid(id.c_str()) ? id.c_str() : nullptr,
                                                     G_APPLICATION_HANDLES_COMMAND_LINE);
    g_signal_connect(gapp, "command-line", G_CALLBACK(onCommandLine), nullptr);
    g_autoptr(GError) error = nullptr;
    if (!g_application_register(gapp, nullptr, &error)) {
        std::fprintf(stderr, "%s: no session bus (%s); this start runs on its own\n", program.c_str(),
                     error ? error->message : "unknown");
    } else if (g_application_get_is_remote(gapp)) {
        args.insert(args.begin(), program);
        std::vector<char*> raw;
        for (auto& a : args) raw.push_back(a.data());
        raw.push_back(nullptr);
        return g_application_run(gapp, int(args.size()), raw.data());
    }
    // This instance: held, for the life of the process.
    g_application_hold(static_cast<GApplication*>(g_steal_pointer(&gapp)));
    return std::nullopt;
}

platform::ui::appwindow::SplashLook splashLook(const ManifestInfo& manifest, const std::string& installed,
                                               const std::string& program) {
    platform::ui::appwindow::SplashLook look;
    look.title = manifest.displayName.empty() ? program : manifest.displayName;
    if (!parseSplashColour(manifest.splashColour, look.colour)) look.colour = {255, 0, 0, 0};
    if (!manifest.splashImage.empty()) {
        std::string image = manifest.splashImage;
        for (char& c : image)
            if (c == '\\') c = '/';
        look.imagePath = installed + "/" + image;
    }
    return look;
}

void stopOnSignals() {
    auto stop = +[](gpointer) -> gboolean {
        platform::quitUiLoop();
        return G_SOURCE_REMOVE;
    };
    g_unix_signal_add(SIGTERM, stop, nullptr);
    g_unix_signal_add(SIGINT, stop, nullptr);
}

// The UI loop: the window with the splash, then the web engine, the application's
// callback and the first activation; the status the process ends with.
int runWithSplash(const platform::ui::appwindow::SplashLook& look, ApplicationInitializationCallback callback,
                  std::shared_ptr<IActivatedEventArgs> first, int argc, char** argv) {
    int status = 0;
    platform::runUiLoop([&] {
        platform::ui::appwindow::open(look, [&status, callback, first, argc, argv]() mutable {
            try {
                // The web engine once the splash is on the screen.
                platform::web::webkit::initialize(&argc, &argv);
                callback(ApplicationInitializationCallbackParams{});
            } catch (const std::exception& e) {
                std::fprintf(stderr, "%s: the application could not start: %s\n", startState->program.c_str(), e.what());
                status = 1;
                platform::quitUiLoop();
                return;
            }
            deliver(first);
        });
    });
    return status;
}

}  // namespace

int Application::Start(ApplicationInitializationCallback callback) {
    startState = new StartState();
    startState->program = programName();
    const std::string installed = ApplicationModel::Package::InstalledPath();
    startState->manifest = readManifest(installed + "/AppxManifest.xml");
    const auto& manifest = startState->manifest;
    const std::string& program = startState->program;

    auto args = processArguments();
    auto parsed = parseCommandLine(args, currentDirectory(), manifest, true);
    if (auto status = answeredAtOnce(parsed, program, manifest)) return *status;

    int argc = 1;
    std::string self = program;
    char* argvStore[] = {self.data(), nullptr};
    char** argv = argvStore;
    // The web engine's rendering settings go into the environment before GTK starts threads.
    platform::web::webkit::detail::prepareRendering();
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "%s: cannot open a display\n", program.c_str());
        return 1;
    }
    if (auto status = handedToRunningInstance(program, manifest, args)) return *status;

    for (const auto& m : parsed.messages) std::fprintf(stderr, "%s: %s\n", program.c_str(), m.c_str());
    // The classes the package's libraries serve.
    platform::activation::loadRegistrations(installed + "/activatable-classes.txt");
    // An application's current directory is its installation folder.
    if (chdir(installed.c_str()) != 0) std::fprintf(stderr, "%s: cannot enter %s\n", program.c_str(), installed.c_str());
    stopOnSignals();
    const int status = runWithSplash(splashLook(manifest, installed, program), callback, parsed.activation, argc, argv);
    std::fflush(stdout);
    std::fflush(stderr);
    // The engine's threads and the web engine's helper processes end with the process.
    _exit(status);
}

}  // namespace Windows::UI::Xaml

namespace platform::testing {
std::string describeCommandLine(const std::vector<std::string>& args, const std::string& cwd, const std::string& manifestPath,
                                bool firstStart) {
    using namespace platform::ui::appstart;
    auto r = parseCommandLine(args, cwd, readManifest(manifestPath), firstStart);
    std::string s;
    if (r.help) s = "help";
    if (auto launch = std::dynamic_pointer_cast<LaunchActivatedEventArgs>(r.activation))
        s = "launch \"" + toUtf8(launch->Arguments().view()) + "\"";
    if (auto protocol = std::dynamic_pointer_cast<ProtocolActivatedEventArgs>(r.activation))
        s = "protocol " + toUtf8(protocol->Uri()->AbsoluteUri().view());
    if (auto files = std::dynamic_pointer_cast<FileActivatedEventArgs>(r.activation)) {
        s = "file";
        for (const auto& f : files->Files()) s += " " + toUtf8(f->Path().view());
    }
    if (s.empty()) s = "none";
    for (const auto& m : r.messages) s += "; " + m;
    if (r.status) s += "; status " + std::to_string(r.status);
    return s;
}
}  // namespace platform::testing
