// The WebKit engine's process-wide side: GTK start-up, the shared web context with
// its local-stream scheme, the user agent of every view, clearing web data, and
// the translation of WebKit's errors and snapshots.
#include <gtk/gtk.h>
#include <glib/gstdio.h>
#include <malloc.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "cairo_owned.h"
#include "../../networking/network_setup.h"
#include "platform/storage/storage_file.h"
#include "platform/storage/storage_folder.h"
#include "platform/web/user_agent.h"
#include "platform/web/webkit.h"
#include "rendering.h"
#include "webkit_engine.h"

namespace platform::web::webkit {

namespace detail {

using Windows::Web::WebErrorStatus;

namespace {

std::atomic<bool> ready{false};

// UI thread only.
std::vector<Page*>& openPages() {
    static auto* pages = new std::vector<Page*>();
    return *pages;
}

struct Shared {
    WebKitWebsiteDataManager* data = nullptr;
    WebKitWebContext* context = nullptr;
    std::string memoryOnly;  // why website data is not kept, when it is not
};

void serveLocalStreamRequest(WebKitURISchemeRequest* request, gpointer) {
    Page* page = pageForView(webkit_uri_scheme_request_get_web_view(request));
    if (page) {
        page->serveLocalStream(request);
        return;
    }
    g_autoptr(GError) error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no page answers this request");
    webkit_uri_scheme_request_finish_error(request, error);
}

constexpr double kStoragePerOrigin = 256.0 * (1 << 20), kStorageInAll = 1024.0 * (1 << 20);
constexpr guint kPageMemoryMegabytes = 3072;

// `bytes` as a share of the volume that holds `folder`; the engine's own bound (-1) when the
// volume is not known.
double storageShare(const std::string& folder, double bytes) {
    struct statvfs volume {};
    if (statvfs(folder.c_str(), &volume) != 0) return -1;
    const double capacity = double(volume.f_blocks) * double(volume.f_frsize);
    return capacity > 0 ? std::min(1.0, bytes / capacity) : -1;
}

// Website data (cookies, local storage, IndexedDB) lives in the application's local folder
// and survives the process, as on the target platform; caches live beside the temporary
// folder. Where the folder cannot be made or written, the data lives in memory for this run.
WebKitWebsiteDataManager* makeDataManager(std::string* memoryOnly) {
    std::string data, cache;
    try {
        auto application = Windows::Storage::ApplicationData::Current();
        data = Windows::Storage::StorageFile::localPath(application->LocalFolder()->Path()) + "/WebsiteData";
        std::string temporary = Windows::Storage::StorageFile::localPath(application->TemporaryFolder()->Path());
        g_autofree char* parent = g_path_get_dirname(temporary.c_str());
        cache = std::string(parent) + "/WebsiteCache";
    } catch (const hresult_error& e) {
        *memoryOnly = e.messageUtf8();
    }
    if (memoryOnly->empty()) {
        // The engine would fall back to memory by itself, saying so on standard error only:
        // a folder it cannot write is found here, where it can be told.
        g_autoptr(GError) error = nullptr;
        const std::string probe = data + "/.written";
        if (g_mkdir_with_parents(data.c_str(), 0700) != 0)
            *memoryOnly = "cannot create the folder " + data + ": " + g_strerror(errno);
        else if (!g_file_set_contents(probe.c_str(), "", 0, &error))
            *memoryOnly = "cannot write in the folder " + data + ": " + error->message;
        g_unlink(probe.c_str());
    }
    if (!memoryOnly->empty()) {
        g_warning("website data is kept in memory only: %s", memoryOnly->c_str());
        return webkit_website_data_manager_new_ephemeral();
    }
    // Pages' storage (IndexedDB, the Cache API, ...) is bounded by origin and in all: the
    // engine's own bounds are a gigabyte an origin and none in all, so a page with frames of
    // many origins could fill the disk. The engine takes the bounds as shares of the volume.
    const double origin = storageShare(data, kStoragePerOrigin), total = storageShare(data, kStorageInAll);
    auto* manager = WEBKIT_WEBSITE_DATA_MANAGER(g_object_new(
        WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(),
        "origin-storage-ratio", origin, "total-storage-ratio", total, nullptr));
    // Cookies are kept only when given a store of their own.
    const std::string cookies = data + "/cookies.sqlite";
    webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(manager), cookies.c_str(),
                                                 WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    return manager;
}

Shared& shared() {
    static Shared s = [] {
        Shared made;
        made.data = makeDataManager(&made.memoryOnly);
        // A page's process may hold 3 GB at most (the engine's default is no bound, so one
        // page could take all the machine's memory); it starts letting go of caches at half
        // of it, and is ended past it, told as a page gone. Looked at every second.
        WebKitMemoryPressureSettings* memory = webkit_memory_pressure_settings_new();
        webkit_memory_pressure_settings_set_memory_limit(memory, kPageMemoryMegabytes);
        webkit_memory_pressure_settings_set_conservative_threshold(memory, 0.5);
        webkit_memory_pressure_settings_set_strict_threshold(memory, 0.75);
        webkit_memory_pressure_settings_set_kill_threshold(memory, 1.0);
        webkit_memory_pressure_settings_set_poll_interval(memory, 1.0);
        made.context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", made.data,
                                                       "memory-pressure-settings", memory, nullptr));
        webkit_memory_pressure_settings_free(memory);
        webkit_web_context_set_cache_model(made.context, WEBKIT_CACHE_MODEL_WEB_BROWSER);
        webkit_web_context_register_uri_scheme(made.context, "ms-local-stream", serveLocalStreamRequest, nullptr,
                                               nullptr);
        // Local: remote pages cannot load it; secure: its pages are secure contexts.
        WebKitSecurityManager* security = webkit_web_context_get_security_manager(made.context);
        webkit_security_manager_register_uri_scheme_as_local(security, "ms-local-stream");
        webkit_security_manager_register_uri_scheme_as_secure(security, "ms-local-stream");
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "ms-local-stream");
        webkit_cookie_manager_set_accept_policy(webkit_website_data_manager_get_cookie_manager(made.data),
                                                WEBKIT_COOKIE_POLICY_ACCEPT_ALWAYS);
        // Pages save no files: a download a page starts (a link with "download", a data: or
        // blob: address, an attachment) ends before it has a destination. The documents the
        // platform fetches itself go through its own downloader.
        g_signal_connect(made.context, "download-started",
                         G_CALLBACK(+[](WebKitWebContext*, WebKitDownload* download, gpointer) {
                             webkit_download_cancel(download);
                         }),
                         nullptr);
        return made;
    }();
    return s;
}

}  // namespace

WebKitWebContext* sharedContext() { return shared().context; }
WebKitWebsiteDataManager* sharedDataManager() { return shared().data; }
const std::string& websiteDataInMemoryOnly() { return shared().memoryOnly; }

void registerOpenPage(Page* page) { openPages().push_back(page); }

void unregisterOpenPage(Page* page) {
    std::erase(openPages(), page);
    // Large blocks stay in the heap for reuse (see initialize): what a closed page's frames,
    // textures and captures freed goes back to the system once the loop has ended the
    // instance that held them. One trim for any number of pages closed together.
    static guint trim = 0;
    if (trim == 0)
        trim = g_idle_add_full(
            G_PRIORITY_LOW,
            +[](gpointer) -> gboolean {
                trim = 0;
                malloc_trim(0);
                return G_SOURCE_REMOVE;
            },
            nullptr, nullptr);
}

Page* pageForView(WebKitWebView* view) {
    if (!view) return nullptr;
    return static_cast<Page*>(g_object_get_data(G_OBJECT(view), "platform-page"));
}

void runOnUi(std::function<void()> work) {
    if (ui::hasThreadAccess()) {
        work();
        return;
    }
    scheduling::postToUi(std::move(work));
}

WebErrorStatus statusForTlsErrors(GTlsCertificateFlags errors) {
    if (errors & G_TLS_CERTIFICATE_BAD_IDENTITY) return WebErrorStatus::CertificateCommonNameIsIncorrect;
    if (errors & G_TLS_CERTIFICATE_EXPIRED) return WebErrorStatus::CertificateExpired;
    if (errors & G_TLS_CERTIFICATE_REVOKED) return WebErrorStatus::CertificateRevoked;
    if (errors & (G_TLS_CERTIFICATE_UNKNOWN_CA | G_TLS_CERTIFICATE_NOT_ACTIVATED)) return WebErrorStatus::CertificateIsInvalid;
    return WebErrorStatus::CertificateContainsErrors;
}

namespace {

WebErrorStatus ioStatus(int code) {
    switch (code) {
    case G_IO_ERROR_CANCELLED: return WebErrorStatus::OperationCanceled;
    case G_IO_ERROR_CONNECTION_REFUSED: return WebErrorStatus::CannotConnect;
    case G_IO_ERROR_TIMED_OUT: return WebErrorStatus::Timeout;
    case G_IO_ERROR_HOST_NOT_FOUND: return WebErrorStatus::HostNameNotResolved;
    case G_IO_ERROR_HOST_UNREACHABLE:
    case G_IO_ERROR_NETWORK_UNREACHABLE: return WebErrorStatus::ServerUnreachable;
    case G_IO_ERROR_BROKEN_PIPE: return WebErrorStatus::ConnectionReset;
    case G_IO_ERROR_NOT_CONNECTED: return WebErrorStatus::Disconnected;
    case G_IO_ERROR_PROXY_FAILED:
    case G_IO_ERROR_PROXY_AUTH_FAILED:
    case G_IO_ERROR_PROXY_NOT_ALLOWED:
    case G_IO_ERROR_PROXY_NEED_AUTH: return WebErrorStatus::CannotConnect;
    case G_IO_ERROR_NOT_FOUND: return WebErrorStatus::NotFound;
    case G_IO_ERROR_INVALID_DATA:
    case G_IO_ERROR_PARTIAL_INPUT: return WebErrorStatus::ErrorHttpInvalidServerResponse;
    default: return WebErrorStatus::Unknown;
    }
}

WebErrorStatus webKitStatus(GQuark domain, int code) {
    if (domain == WEBKIT_NETWORK_ERROR) {
        switch (code) {
        case WEBKIT_NETWORK_ERROR_CANCELLED: return WebErrorStatus::OperationCanceled;
        case WEBKIT_NETWORK_ERROR_TRANSPORT: return WebErrorStatus::ConnectionAborted;
        case WEBKIT_NETWORK_ERROR_FILE_DOES_NOT_EXIST: return WebErrorStatus::NotFound;
        default: return WebErrorStatus::Unknown;
        }
    }
    if (domain == WEBKIT_POLICY_ERROR) {
        switch (code) {
        case WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE: return WebErrorStatus::OperationCanceled;
        case WEBKIT_POLICY_ERROR_CANNOT_USE_RESTRICTED_PORT: return WebErrorStatus::CannotConnect;
        default: return WebErrorStatus::Unknown;
        }
    }
    return WebErrorStatus::Unknown;
}

WebErrorStatus soupStatus(int code) {
    // SOUP_SESSION_ERROR: 0 parsing, 1 encoding, 2 too many redirects, 3 too many restarts,
    // 4 redirect without location, 5 redirect bad URI, 6 message already in queue.
    switch (code) {
    case 0:
    case 1: return WebErrorStatus::ErrorHttpInvalidServerResponse;
    case 2:
    case 3:
    case 4:
    case 5: return WebErrorStatus::RedirectFailed;
    default: return WebErrorStatus::Unknown;
    }
}

}  // namespace

WebErrorStatus statusForError(const GError* error) {
    if (!error) return WebErrorStatus::Unknown;
    const char* domain = g_quark_to_string(error->domain);
    if (error->domain == G_IO_ERROR) return ioStatus(error->code);
    if (error->domain == G_RESOLVER_ERROR) return WebErrorStatus::HostNameNotResolved;
    if (error->domain == G_TLS_ERROR) {
        return error->code == G_TLS_ERROR_BAD_CERTIFICATE ? WebErrorStatus::CertificateIsInvalid
                                                          : WebErrorStatus::CertificateContainsErrors;
    }
    if (error->domain == WEBKIT_NETWORK_ERROR || error->domain == WEBKIT_POLICY_ERROR)
        return webKitStatus(error->domain, error->code);
    if (domain && std::strcmp(domain, "soup-session-error-quark") == 0) return soupStatus(error->code);
    return WebErrorStatus::Unknown;
}

std::shared_ptr<PageImage> imageFromSurface(cairo_surface_t* surface) {
    auto image = std::make_shared<PageImage>();
    if (!surface) return image;
    cairo_surface_t* source = surface;
    g_autoptr(cairo_surface_t) converted = nullptr;
    if (cairo_surface_get_type(surface) != CAIRO_SURFACE_TYPE_IMAGE ||
        cairo_image_surface_get_format(surface) != CAIRO_FORMAT_ARGB32) {
        // Draw it onto an image of the known layout.
        double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
        {
            g_autoptr(cairo_t) probe = cairo_create(surface);
            cairo_clip_extents(probe, &x1, &y1, &x2, &y2);
        }
        converted = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(x2 - x1), int(y2 - y1));
        g_autoptr(cairo_t) cr = cairo_create(converted);
        cairo_set_source_surface(cr, surface, -x1, -y1);
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        cairo_paint(cr);
        source = converted;
    }
    cairo_surface_flush(source);
    const int w = cairo_image_surface_get_width(source);
    const int h = cairo_image_surface_get_height(source);
    const int stride = cairo_image_surface_get_stride(source);
    const unsigned char* data = cairo_image_surface_get_data(source);
    image->width = w;
    image->height = h;
    image->pixels.resize(std::size_t(w) * std::size_t(h) * 4);
    // ARGB32 is a native-endian 32-bit word with premultiplied alpha: B, G, R, A in memory here.
    static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "pixel layout assumes little-endian words");
    for (int y = 0; y < h && data; ++y)
        std::memcpy(&image->pixels[std::size_t(y) * w * 4], data + std::size_t(y) * stride, std::size_t(w) * 4);
    return image;
}

// ---------------------------------------------------------------------------
// The backend: a control's handle on its page. The page outlives it until the UI
// thread has closed it, so WebKit never calls into a freed object.

class WebKitBackend final : public WebViewBackend {
public:
    explicit WebKitBackend(const BackendContext& context) : page_(std::make_shared<Page>(context)) {
        page_->open();
        registerOpenPage(page_.get());
    }

    ~WebKitBackend() override {
        std::shared_ptr<Page> page = std::move(page_);
        auto close = [page] {
            unregisterOpenPage(page.get());
            page->close();
        };
        try {
            runOnUi(close);
        } catch (...) {
            // No UI loop any more: the process is ending and its widgets go with it.
        }
    }

    void navigate(const std::shared_ptr<Windows::Foundation::Uri>& uri) override { page_->navigate(uri); }
    void navigateToString(const hstring& html) override { page_->navigateToString(html); }
    void navigateWithHttpRequestMessage(const std::shared_ptr<Windows::Web::Http::HttpRequestMessage>& r) override {
        page_->navigateWithRequest(r);
    }
    void navigateToLocalStreamUri(const std::shared_ptr<Windows::Foundation::Uri>& uri,
                                  const std::shared_ptr<Windows::Web::IUriToStreamResolver>& resolver) override {
        page_->navigateToLocalStream(uri, resolver);
    }
    void goBack() override { page_->goBack(); }
    void goForward() override { page_->goForward(); }
    void refresh() override { page_->refresh(); }
    void stop() override { page_->stop(); }
    bool canGoBack() override { return page_->canGoBack(); }
    bool canGoForward() override { return page_->canGoForward(); }
    std::shared_ptr<Windows::Foundation::Uri> source() override { return page_->source(); }
    hstring documentTitle() override { return page_->documentTitle(); }
    Windows::Foundation::IAsyncOperation<hstring> invokeScript(const hstring& name,
                                                              const std::vector<hstring>& args) override {
        return page_->invokeScript(name, args);
    }
    void addWebAllowedObject(const hstring& name, com_ptr<IInspectable> object, const GUID& iid) override {
        page_->addWebAllowedObject(name, std::move(object), iid);
    }
    bool focus(Windows::UI::Xaml::FocusState) override { return page_->focus(); }
    void settingChanged(std::string_view name, bool value) override { page_->settingChanged(name, value); }
    void defaultBackgroundColorChanged(Windows::UI::Color color) override { page_->backgroundChanged(color); }
    void sizeChanged(double width, double height) override { page_->sizeChanged(width, height); }
    Windows::Foundation::IAsyncOperation<std::shared_ptr<const PageImage>> capturePage() override {
        return page_->capture();
    }
    void placeInWindow(const WindowPlacement* placement) override { page_->placeInWindow(placement); }

private:
    std::shared_ptr<Page> page_;
};

namespace {

Windows::Foundation::IAsyncAction clearTemporaryWebData() {
    Windows::Foundation::AsyncCompletion<void> done;
    try {
        runOnUi([done] {
            // The web view's caches and IndexedDB data; cookies and local storage stay.
            constexpr auto kTemporary = WebKitWebsiteDataTypes(
                WEBKIT_WEBSITE_DATA_MEMORY_CACHE | WEBKIT_WEBSITE_DATA_DISK_CACHE |
                WEBKIT_WEBSITE_DATA_OFFLINE_APPLICATION_CACHE | WEBKIT_WEBSITE_DATA_DOM_CACHE |
                WEBKIT_WEBSITE_DATA_INDEXEDDB_DATABASES);
            auto* keep = new Windows::Foundation::AsyncCompletion<void>(done);
            webkit_website_data_manager_clear(
                sharedDataManager(), kTemporary, 0, nullptr,
                [](GObject* source, GAsyncResult* result, gpointer data) {
                    std::unique_ptr<Windows::Foundation::AsyncCompletion<void>> op(
                        static_cast<Windows::Foundation::AsyncCompletion<void>*>(data));
                    g_autoptr(GError) error = nullptr;
                    if (webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result, &error))
                        op->complete();
                    else
                        op->fail(E_FAIL, error ? error->message : "clearing web data failed");
                },
                keep);
        });
    } catch (...) {
        done.fail(std::current_exception());
    }
    return done.operation();
}

void applyUserAgentEverywhere(const std::string& agent) {
    try {
        runOnUi([agent] {
            for (Page* page : openPages()) page->applyUserAgent(agent);
        });
    } catch (...) {
        // No UI loop: views made later read the agent when they open.
    }
}

}  // namespace

}  // namespace detail

bool initialize(int* argc, char*** argv, bool select) {
    static std::mutex m;
    std::lock_guard l(m);
    if (!detail::ready) {
        // Before GTK and WebKit start threads of their own, and before any download.
        detail::prepareRendering();
        networking::prepare();
        if (!gtk_init_check(argc, argv)) return false;
        // Every captured frame passes through several page-sized buffers. Mapped afresh
        // each time (glibc's default for large blocks) they cost a page fault per page,
        // which halves the capture rate; kept in the heap they are reused.
        mallopt(M_MMAP_THRESHOLD, 64 << 20);
        mallopt(M_TRIM_THRESHOLD, 512 << 20);
        // WebKit's own agent is the system's agent until someone sets another.
        g_autoptr(WebKitSettings) settings = webkit_settings_new();
        setSystemUserAgent(webkit_settings_get_user_agent(settings));
        setUserAgentListener(detail::applyUserAgentEverywhere);

        EngineEntry entry;
        entry.create = [](const BackendContext& context) -> std::unique_ptr<WebViewBackend> {
            ui::checkThreadAccess();
            return std::make_unique<detail::WebKitBackend>(context);
        };
        entry.clearTemporaryWebData = detail::clearTemporaryWebData;
        registerEngine(Engine::WebKit, std::move(entry));
        registerCookieStore(Engine::WebKit, detail::makeCookieStore());
        detail::ready = true;
    }
    if (select) setEngine(Engine::WebKit);
    return true;
}

bool initialized() noexcept { return detail::ready; }

}  // namespace platform::web::webkit
