#include "local_stream.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "navigation_tracker.h"
#include "owned.h"
#include "webkit_engine.h"

namespace {

using namespace Windows::Storage::Streams;
using Windows::Foundation::IAsyncOperation;
using platform::detail::GObjectPtr;
using TaskPtr = GObjectPtr<GTask>;

struct ContextUnref {
    void operator()(GMainContext* context) const noexcept { g_main_context_unref(context); }
};

constexpr std::uint32_t kPiece = 256 * 1024;  // what one read takes from the stream
constexpr std::uint32_t kPeek = 4096;         // what tells the type of a stream that does not
// WebKit hands every piece it reads to the page's process at once, and queues in this
// process what that one has not taken yet: no more than this goes out before the page's
// process has shown that it took the bytes before.
constexpr std::uint64_t kWindow = 8 * 1024 * 1024;

// One read of WebKit's; its bytes go to WebKit's buffer in read_finish.
struct PendingRead {
    void* destination = nullptr;
    gsize count = 0;
    std::vector<std::uint8_t> served;
};

// What one of these streams reads from. WebKit takes small reads, one at a time; the
// stream is read a piece ahead of them, so at most two pieces are held: the one being
// served and the next one being read. UI thread only, but for `context`.
struct Source {
    std::shared_ptr<IInputStream> stream;  // null once closed
    std::vector<std::uint8_t> ready;       // read and not served yet, from `readyAt`
    std::size_t readyAt = 0;
    bool ended = false;
    std::string failure;                    // a read that failed: every later read fails
    IAsyncOperation<std::shared_ptr<IBuffer>> reading;  // the piece under way, or null
    TaskPtr waiting;                        // WebKit's read that waits for it
    std::unique_ptr<GMainContext, ContextUnref> context;  // where the stream was made and is read
    GObjectPtr<GCancellable> watched;       // WebKit's cancellable of the request, once seen
    gulong cancelHandler = 0;
    // What went to WebKit, and how much of it the page's process is known to have taken:
    // a script run there answers after every message sent before it.
    GWeakRef view;
    std::uint64_t served = 0;
    std::uint64_t taken = 0;
    bool asking = false;
};

// Runs `work` on the context's thread, always from its loop (never inside the caller).
void later(GMainContext* context, GSourceFunc work, gpointer data, GDestroyNotify destroy) {
    g_autoptr(GSource) idle = g_idle_source_new();
    g_source_set_callback(idle, work, data, destroy);
    g_source_attach(idle, context);
}

void deletePendingRead(gpointer data) { delete static_cast<PendingRead*>(data); }

}  // namespace

extern "C" {
struct PlatformStreamInput {
    GInputStream parent;
    Source* source;
};
struct PlatformStreamInputClass {
    GInputStreamClass parent;
};
}

G_DEFINE_TYPE(PlatformStreamInput, platform_stream_input, G_TYPE_INPUT_STREAM)
G_DEFINE_AUTOPTR_CLEANUP_FUNC(PlatformStreamInput, g_object_unref)

namespace {

Source& sourceOf(GInputStream* stream) { return *reinterpret_cast<PlatformStreamInput*>(stream)->source; }

// Hands WebKit's waiting read what there is: bytes, the end, or the failure; nothing
// while the page's process is a window behind. True when the read has its answer.
bool serve(Source& source, GTask* task) {
    auto* pending = static_cast<PendingRead*>(g_task_get_task_data(task));
    if (source.served - source.taken >= kWindow && source.failure.empty() && source.stream) return false;
    if (source.readyAt < source.ready.size()) {
        std::size_t n = std::min<std::size_t>(pending->count, source.ready.size() - source.readyAt);
        pending->served.assign(source.ready.begin() + static_cast<std::ptrdiff_t>(source.readyAt),
                               source.ready.begin() + static_cast<std::ptrdiff_t>(source.readyAt + n));
        source.readyAt += n;
        source.served += n;
    } else if (!source.failure.empty()) {
        g_task_return_new_error(task, G_IO_ERROR, G_IO_ERROR_FAILED, "%s", source.failure.c_str());
        return true;
    } else if (!source.ended && source.stream) {
        return false;  // the next piece is not there yet
    }
    g_task_return_boolean(task, TRUE);
    return true;
}

// WebKit's waiting read, served when it can be. Its callback may run inside and read again.
void serveWaiting(Source& source) {
    TaskPtr waiting = std::move(source.waiting);
    if (waiting && !serve(source, waiting.get())) source.waiting = std::move(waiting);
}

void readAhead(GInputStream* stream);

// Asks the page's process to answer once it has taken what went out so far.
void askForTaken(GInputStream* stream) {
    Source& source = sourceOf(stream);
    if (source.asking || source.served - source.taken < kWindow / 2) return;
    g_autoptr(WebKitWebView) view = static_cast<WebKitWebView*>(g_weak_ref_get(&source.view));
    if (!view) {
        source.taken = source.served;  // no page left to flood
        return;
    }
    source.asking = true;
    struct Asked {
        GObjectPtr<GInputStream> stream;
        std::uint64_t at;
    };
    webkit_web_view_evaluate_javascript(
        view, "0", -1, "platform-local-stream", nullptr, nullptr,
        [](GObject* object, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Asked> asked(static_cast<Asked*>(data));
            // Failed or not, the answer came after everything sent before the question.
            g_autoptr(GError) error = nullptr;
            g_autoptr(JSCValue) value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(object), result, &error);
            GInputStream* stream = asked->stream.get();
            Source& source = sourceOf(stream);
            source.asking = false;
            source.taken = std::max(source.taken, asked->at);
            serveWaiting(source);
            askForTaken(stream);
            readAhead(stream);
        },
        new Asked{GObjectPtr<GInputStream>(G_INPUT_STREAM(g_object_ref(stream))), source.served});
}

// The piece has been read (on any thread): taken in on the stream's own thread.
void pieceRead(GInputStream* stream) {
    Source& source = sourceOf(stream);
    IAsyncOperation<std::shared_ptr<IBuffer>> done = std::move(source.reading);
    source.reading = nullptr;
    try {
        auto bytes = bufferBytes(done.GetResults());
        source.ready.erase(source.ready.begin(), source.ready.begin() + static_cast<std::ptrdiff_t>(source.readyAt));
        source.readyAt = 0;
        source.ready.insert(source.ready.end(), bytes.begin(), bytes.end());
        source.ended = bytes.empty();
    } catch (const platform::hresult_error& e) {
        source.failure = e.messageUtf8().empty() ? "the stream could not be read" : e.messageUtf8();
    } catch (...) {
        source.failure = "the stream could not be read";
    }
    serveWaiting(source);
    askForTaken(stream);
    readAhead(stream);
}

// Starts reading the next piece when the bytes at hand run short.
void readAhead(GInputStream* stream) {
    Source& source = sourceOf(stream);
    if (source.reading || !source.stream || source.ended || !source.failure.empty()) return;
    if (source.ready.size() - source.readyAt >= kPiece / 2) return;
    try {
        source.reading = source.stream->ReadAsync(std::make_shared<Buffer>(kPiece), kPiece, InputStreamOptions::Partial);
    } catch (const platform::hresult_error& e) {
        source.failure = e.messageUtf8().empty() ? "the stream could not be read" : e.messageUtf8();
        serveWaiting(source);
        return;
    }
    g_object_ref(stream);
    source.reading.stateHandle()->onDone([stream, context = source.context.get()] {
        later(
            context,
            [](gpointer data) -> gboolean {
                pieceRead(G_INPUT_STREAM(data));
                return G_SOURCE_REMOVE;
            },
            stream, g_object_unref);
    });
}

// A piece that does not come (a file system that hangs) must not keep the page's canceled
// request waiting: the cancel ends the read under way, from the loop.
void watchCancel(GInputStream* stream, GCancellable* cancellable) {
    Source& source = sourceOf(stream);
    if (!cancellable || source.watched) return;
    source.watched.reset(G_CANCELLABLE(g_object_ref(cancellable)));
    auto* weak = new GWeakRef;
    g_weak_ref_init(weak, stream);
    source.cancelHandler = g_signal_connect_data(
        cancellable, "cancelled", G_CALLBACK(+[](GCancellable*, gpointer data) {
            GObject* alive = G_OBJECT(g_weak_ref_get(static_cast<GWeakRef*>(data)));
            if (!alive) return;
            later(
                sourceOf(G_INPUT_STREAM(alive)).context.get(),
                [](gpointer data) -> gboolean {
                    Source& source = sourceOf(G_INPUT_STREAM(data));
                    if (source.reading) source.reading.Cancel();
                    if (TaskPtr waiting = std::move(source.waiting))
                        g_task_return_new_error(waiting.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED, "canceled");
                    return G_SOURCE_REMOVE;
                },
                alive, g_object_unref);
        }),
        weak,
        [](gpointer data, GClosure*) {
            g_weak_ref_clear(static_cast<GWeakRef*>(data));
            delete static_cast<GWeakRef*>(data);
        },
        GConnectFlags(0));
}

void readAsync(GInputStream* stream, void* buffer, gsize count, int priority, GCancellable* cancellable,
               GAsyncReadyCallback callback, gpointer data) {
    TaskPtr task(g_task_new(stream, cancellable, callback, data));
    g_task_set_priority(task.get(), priority);
    if (g_task_return_error_if_cancelled(task.get())) return;
    Source& source = sourceOf(stream);
    if (source.waiting) {
        g_task_return_new_error(task.get(), G_IO_ERROR, G_IO_ERROR_PENDING, "a read is under way");
        return;
    }
    auto* pending = new PendingRead();
    pending->destination = buffer;
    pending->count = count;
    g_task_set_task_data(task.get(), pending, deletePendingRead);
    readAhead(stream);
    if (!serve(source, task.get())) {
        source.waiting = std::move(task);
        watchCancel(stream, cancellable);
    }
    askForTaken(stream);
    readAhead(stream);
}

gssize readFinish(GInputStream*, GAsyncResult* result, GError** error) {
    GTask* task = G_TASK(result);
    if (!g_task_propagate_boolean(task, error)) return -1;
    auto* pending = static_cast<PendingRead*>(g_task_get_task_data(task));
    if (!pending->served.empty()) std::memcpy(pending->destination, pending->served.data(), pending->served.size());
    return static_cast<gssize>(pending->served.size());
}

// A read that waits; only off the stream's own thread, whose loop it would need.
gssize readSync(GInputStream*, void*, gsize, GCancellable*, GError** error) {
    g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED, "the stream is read asynchronously");
    return -1;
}

gboolean closeStream(GInputStream* stream, GCancellable*, GError**) {
    Source& source = sourceOf(stream);
    source.stream = nullptr;  // a file's stream lets go of the file
    source.ready = {};
    source.readyAt = 0;
    return TRUE;
}

void finalizeStream(GObject* object) {
    Source* source = reinterpret_cast<PlatformStreamInput*>(object)->source;
    if (source->watched) g_signal_handler_disconnect(source->watched.get(), source->cancelHandler);
    g_weak_ref_clear(&source->view);
    delete source;
    G_OBJECT_CLASS(platform_stream_input_parent_class)->finalize(object);
}

}  // namespace

static void platform_stream_input_class_init(PlatformStreamInputClass* klass) {
    G_OBJECT_CLASS(klass)->finalize = finalizeStream;
    GInputStreamClass* input = G_INPUT_STREAM_CLASS(klass);
    input->read_fn = readSync;
    input->read_async = readAsync;
    input->read_finish = readFinish;
    input->close_fn = closeStream;
}

static void platform_stream_input_init(PlatformStreamInput* self) {
    self->source = new Source();
    self->source->context.reset(g_main_context_ref_thread_default());
    g_weak_ref_init(&self->source->view, nullptr);
}

namespace platform::web::webkit::detail {

namespace {

// The type the stream tells, or, for one that does not (content made in memory), the one
// the name and the first bytes tell.
std::string typeOf(WebKitURISchemeRequest* request, const std::shared_ptr<IInputStream>& stream,
                   const std::vector<std::uint8_t>& taken) {
    if (auto* typed = dynamic_cast<IContentTypeProvider*>(stream.get())) {
        std::string type = toUtf8(typed->ContentType().view());
        return type.empty() ? "application/octet-stream" : type;
    }
    g_autofree gchar* type =
        g_content_type_guess(webkit_uri_scheme_request_get_path(request), taken.data(), taken.size(), nullptr);
    g_autofree gchar* mime = type ? g_content_type_get_mime_type(type) : nullptr;
    return mime ? mime : "application/octet-stream";
}

// Pages of the scheme may read the scheme (their own requests to it count as cross-origin);
// no other origin may.
std::string allowedOrigin(WebKitURISchemeRequest* request) {
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    const char* origin = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;
    if (!origin || g_ascii_strncasecmp(origin, "ms-local-stream://", 18) != 0) return {};
    return origin;
}

void finishWithStream(WebKitURISchemeRequest* request, std::shared_ptr<IInputStream> stream,
                      std::vector<std::uint8_t> taken) {
    const std::string type = typeOf(request, stream, taken);
    gint64 length = -1;
    if (auto* random = dynamic_cast<IRandomAccessStream*>(stream.get())) {
        std::uint64_t size = random->Size(), position = random->Position();
        length = static_cast<gint64>((size > position ? size - position : 0) + taken.size());
    }
    g_autoptr(PlatformStreamInput) input =
        static_cast<PlatformStreamInput*>(g_object_new(platform_stream_input_get_type(), nullptr));
    input->source->stream = std::move(stream);
    input->source->ready = std::move(taken);
    g_weak_ref_set(&input->source->view, webkit_uri_scheme_request_get_web_view(request));
    g_autoptr(WebKitURISchemeResponse) response = webkit_uri_scheme_response_new(G_INPUT_STREAM(input), length);
    webkit_uri_scheme_response_set_content_type(response, type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);  // the response's
    soup_message_headers_append(headers, "Content-Type", type.c_str());
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    const std::string origin = allowedOrigin(request);
    if (!origin.empty()) soup_message_headers_append(headers, "Access-Control-Allow-Origin", origin.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
}

// Runs on the UI thread; a request whose answer cannot get there is left to WebKit, which
// fails it when its page goes.
void onUi(std::function<void()> work) {
    try {
        runOnUi(std::move(work));
    } catch (...) {
    }
}

// "Not found".
void finishNotFound(WebKitURISchemeRequest* request) {
    g_autoptr(GInputStream) empty = g_memory_input_stream_new();
    g_autoptr(WebKitURISchemeResponse) response = webkit_uri_scheme_response_new(empty, 0);
    webkit_uri_scheme_response_set_status(response, 404, "Not Found");
    webkit_uri_scheme_response_set_content_type(response, "text/plain");
    webkit_uri_scheme_request_finish_with_response(request, response);
}

// The stream's bytes, or "not found" for no stream. Any thread: the answer goes out on
// the UI thread.
void answer(std::shared_ptr<WebKitURISchemeRequest> request, std::shared_ptr<IInputStream> stream) {
    auto finish = [request](std::shared_ptr<IInputStream> s, std::vector<std::uint8_t> taken) {
        onUi([request, s = std::move(s), taken = std::move(taken)]() mutable {
            if (s)
                finishWithStream(request.get(), std::move(s), std::move(taken));
            else
                finishNotFound(request.get());
        });
    };
    if (!stream || dynamic_cast<IContentTypeProvider*>(stream.get())) {
        finish(std::move(stream), {});
        return;
    }
    // The first bytes tell the type of content that does not tell it itself.
    IAsyncOperation<std::shared_ptr<IBuffer>> first;
    try {
        first = stream->ReadAsync(std::make_shared<Buffer>(kPeek), kPeek, InputStreamOptions::Partial);
    } catch (...) {
        finish(nullptr, {});
        return;
    }
    first.stateHandle()->onDone([first, stream, finish]() mutable {
        try {
            auto bytes = bufferBytes(first.GetResults());
            finish(std::move(stream), std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
        } catch (...) {
            finish(nullptr, {});
        }
    });
}

}  // namespace

void LocalStreamServer::serve(WebKitURISchemeRequest* request) const {
    auto resolver = resolver_;
    auto uri = parseUri(webkit_uri_scheme_request_get_uri(request));
    if (!resolver || !uri) {
        finishNotFound(request);
        return;
    }
    auto held = uiRef(request);
    try {
        auto resolving = resolver->UriToStreamAsync(uri);
        resolving.stateHandle()->onDone([resolving, held] {
            std::shared_ptr<IInputStream> stream;
            try {
                stream = resolving.GetResults();
            } catch (...) {
            }
            answer(held, std::move(stream));
        });
    } catch (...) {
        answer(held, nullptr);
    }
}

}  // namespace platform::web::webkit::detail
