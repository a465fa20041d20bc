#include "platform/networking/background_transfer.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <libsoup/soup.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <thread>
#include <vector>

#include "../held_calls.h"
#include "network_setup.h"
#include "platform/testing/downloads.h"

namespace platform::networking {

void prepare() {
    static std::once_flag once;
    std::call_once(once, [] {
        // The defaults a session and its requests reach for, made here rather than on
        // whichever thread first downloads.
        g_proxy_resolver_get_default();
        g_autoptr(GResolver) resolver = g_resolver_get_default();
        g_tls_backend_get_default();
        g_vfs_get_default();
        g_autoptr(GFile) root = g_file_new_for_path("/");
        // Types with interfaces register under the lock that class set-up holds: every one
        // a download meets is registered now, in one thread.
        const GType types[] = {
            G_TYPE_CANCELLABLE, G_TYPE_INET_ADDRESS, G_TYPE_INET_SOCKET_ADDRESS, G_TYPE_NETWORK_ADDRESS,
            G_TYPE_PROXY_ADDRESS, G_TYPE_PROXY_ADDRESS_ENUMERATOR, G_TYPE_SOCKET, G_TYPE_SOCKET_ADDRESS_ENUMERATOR,
            G_TYPE_SOCKET_CLIENT, G_TYPE_SOCKET_CONNECTION, G_TYPE_TCP_CONNECTION, G_TYPE_UNIX_CONNECTION,
            G_TYPE_TLS_CERTIFICATE, G_TYPE_TLS_CONNECTION, G_TYPE_TLS_CLIENT_CONNECTION, G_TYPE_TLS_PASSWORD,
            G_TYPE_FILE_OUTPUT_STREAM, G_TYPE_FILTER_INPUT_STREAM, G_TYPE_FILTER_OUTPUT_STREAM,
            G_TYPE_POLLABLE_INPUT_STREAM, G_TYPE_POLLABLE_OUTPUT_STREAM, G_TYPE_URI,
        };
        for (GType type : types) g_type_ensure(type);
        g_autoptr(SoupSession) session = soup_session_new();
        g_autoptr(SoupMessage) message = soup_message_new("GET", "http://localhost/");
    });
}

}  // namespace platform::networking

namespace Windows::Networking::BackgroundTransfer {

using Foundation::AsyncCompletion;
using Foundation::IAsyncOperation;

namespace {

constexpr HRESULT WININET_E_TIMEOUT = hr(0x80072EE2);
constexpr HRESULT WININET_E_NAME_NOT_RESOLVED = hr(0x80072EE7);
constexpr HRESULT WININET_E_CANNOT_CONNECT = hr(0x80072EFD);
constexpr HRESULT WININET_E_DECODING_FAILED = hr(0x80072F8F);

std::mutex handlerMutex;
std::function<platform::testing::DownloadAnswer(const std::string&)> downloadHandler;  // guarded by handlerMutex

// The error stays its caller's.
[[noreturn]] void throwTransportError(const GError* error) {
    HRESULT code = WININET_E_CANNOT_CONNECT;
    if (error->domain == G_RESOLVER_ERROR) {
        code = WININET_E_NAME_NOT_RESOLVED;
    } else if (error->domain == G_IO_ERROR && error->code == G_IO_ERROR_TIMED_OUT) {
        code = WININET_E_TIMEOUT;
    } else if (error->domain == G_TLS_ERROR) {
        code = WININET_E_DECODING_FAILED;
    }
    throw platform::hresult_error(code, std::string_view(error->message ? error->message : ""));
}

constexpr std::size_t kPiece = 64 * 1024;

// The result file, held as a file open for writing is held: no one opens it for reading
// or deletes it meanwhile (platform/src/storage). Emptied once it is held.
class HeldFile {
public:
    explicit HeldFile(const std::string& local) {
        fd_ = ::open(local.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd_ < 0) {
            int error = errno;
            throw platform::hresult_error(error == ENOENT ? ERROR_FILE_NOT_FOUND_HR : E_ACCESSDENIED, g_strerror(error));
        }
        if (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd_);
            throw platform::hresult_error(ERROR_SHARING_VIOLATION_HR);
        }
        if (ftruncate(fd_, 0) != 0) {
            int error = errno;
            ::close(fd_);
            throw platform::hresult_error(E_ACCESSDENIED, g_strerror(error));
        }
        platform::detail::holdPoint("DownloadOperation.write");
    }
    ~HeldFile() { ::close(fd_); }
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;

    void write(const char* bytes, std::size_t length) {
        while (length > 0) {
            ssize_t n = ::write(fd_, bytes, length);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) throw platform::hresult_error(E_ACCESSDENIED, g_strerror(errno));
            bytes += n;
            length -= static_cast<std::size_t>(n);
        }
    }

private:
    int fd_ = -1;
};

using Report = std::function<void(std::uint64_t received, std::uint64_t total)>;

[[noreturn]] void throwReadError(const GError* error, GCancellable* cancellable) {
    if (g_cancellable_is_cancelled(cancellable)) throw platform::hresult_canceled();
    throwTransportError(error);
}

// The response's status after its body went into the file.
std::uint32_t fetchOverNetwork(const std::string& url, const std::string& local, GCancellable* cancellable,
                               const Report& report) {
    platform::networking::prepare();
    g_autoptr(SoupSession) session = soup_session_new_with_options("timeout", 60u, "idle-timeout", 60u, nullptr);
    g_autoptr(SoupMessage) message = soup_message_new("GET", url.c_str());
    if (!message) throw platform::hresult_invalid_argument();
    g_autoptr(GError) error = nullptr;
    g_autoptr(GInputStream) body = soup_session_send(session, message, cancellable, &error);
    if (!body) throwReadError(error, cancellable);
    std::uint32_t status = soup_message_get_status(message);
    SoupMessageHeaders* headers = soup_message_get_response_headers(message);
    std::uint64_t total = soup_message_headers_get_encoding(headers) == SOUP_ENCODING_CONTENT_LENGTH
                              ? static_cast<std::uint64_t>(soup_message_headers_get_content_length(headers))
                              : 0;
    HeldFile file(local);
    report(0, total);
    std::vector<char> piece(kPiece);
    std::uint64_t received = 0;
    for (;;) {
        gssize n = g_input_stream_read(body, piece.data(), piece.size(), cancellable, &error);
        if (n < 0) throwReadError(error, cancellable);
        if (n == 0) break;
        file.write(piece.data(), static_cast<std::size_t>(n));
        received += static_cast<std::uint64_t>(n);
        report(received, total);
    }
    return status;
}

std::uint32_t answerFromHandler(const platform::testing::DownloadAnswer& answer, const std::string& local,
                                GCancellable* cancellable, const Report& report) {
    if (FAILED(answer.error)) throw platform::hresult_error(answer.error, answer.message);
    HeldFile file(local);
    report(0, answer.announcedLength);
    std::uint64_t received = 0;
    for (std::size_t at = 0; at < answer.body.size(); at += kPiece) {
        if (g_cancellable_is_cancelled(cancellable)) throw platform::hresult_canceled();
        std::size_t n = std::min(kPiece, answer.body.size() - at);
        file.write(answer.body.data() + at, n);
        received += n;
        report(received, answer.announcedLength);
    }
    if (g_cancellable_is_cancelled(cancellable)) throw platform::hresult_canceled();
    return answer.status;
}

}  // namespace

// What a started download's own thread runs: the transfer, then the operation's end.
struct DownloadOperation::Transfer {
    std::shared_ptr<DownloadOperation> self;
    Foundation::AsyncCompletionWithProgress<std::shared_ptr<DownloadOperation>, std::shared_ptr<DownloadOperation>>
        completion;
    std::shared_ptr<GCancellable> cancellable;
    std::function<platform::testing::DownloadAnswer(const std::string&)> handler;

    void operator()() {
        try {
            std::string url = platform::toUtf8(self->uri_->AbsoluteUri().view());
            std::string local = Storage::StorageFile::localPath(self->file_->Path());
            Report report = [this](std::uint64_t received, std::uint64_t total) { progress(received, total); };
            std::uint32_t status = handler ? answerFromHandler(handler(url), local, cancellable.get(), report)
                                           : fetchOverNetwork(url, local, cancellable.get(), report);
            {
                std::lock_guard lock(self->mutex_);
                self->response_ = std::make_shared<ResponseInformation>(status, self->uri_);
            }
            finish(BackgroundTransferStatus::Completed);
            completion.complete(self);
        } catch (const platform::hresult_canceled&) {
            finish(BackgroundTransferStatus::Canceled);
            completion.cancel();
        } catch (...) {
            finish(BackgroundTransferStatus::Error);
            completion.fail(std::current_exception());
        }
    }
    void progress(std::uint64_t received, std::uint64_t total) {
        {
            std::lock_guard lock(self->mutex_);
            self->progress_.BytesReceived = received;
            self->progress_.TotalBytesToReceive = total;
            self->progress_.HasResponseChanged = received == 0;
        }
        if (!g_cancellable_is_cancelled(cancellable.get())) completion.report(self);
    }
    void finish(BackgroundTransferStatus status) {
        std::lock_guard lock(self->mutex_);
        self->progress_.Status = status;
    }
};

DownloadOperation::StartOperation DownloadOperation::StartAsync() {
    platform::failurePoint("DownloadOperation.StartAsync");
    {
        std::lock_guard lock(mutex_);
        if (started_) throw platform::hresult_illegal_method_call();
        started_ = true;
        progress_.Status = BackgroundTransferStatus::Running;
    }
    Transfer transfer{shared_from_this(), {}, {g_cancellable_new(), g_object_unref}, {}};
    {
        std::lock_guard lock(handlerMutex);
        transfer.handler = downloadHandler;
    }
    // The operation ends once the transfer has stopped and let go of the file.
    transfer.completion.setCancelHook([cancellable = transfer.cancellable] { g_cancellable_cancel(cancellable.get()); },
                                      true);
    auto operation = transfer.completion.operation();
    std::thread(std::move(transfer)).detach();
    // A caller slow to attach its progress handler: the transfer runs meanwhile.
    platform::detail::holdPoint("DownloadOperation.StartAsync");
    return operation;
}

BackgroundDownloadProgress DownloadOperation::Progress() const {
    std::lock_guard lock(mutex_);
    return progress_;
}

std::shared_ptr<ResponseInformation> DownloadOperation::GetResponseInformation() const {
    std::lock_guard lock(mutex_);
    return response_;
}

BackgroundDownloader::BackgroundDownloader() = default;

std::shared_ptr<DownloadOperation> BackgroundDownloader::CreateDownload(std::shared_ptr<Foundation::Uri> requestUri,
                                                                        std::shared_ptr<Storage::StorageFile> resultFile) {
    platform::failurePoint("BackgroundDownloader.CreateDownload");
    if (!requestUri || !resultFile) throw platform::hresult_invalid_argument();
    auto scheme = requestUri->SchemeName();
    if (scheme.view() != u"http" && scheme.view() != u"https") throw platform::hresult_invalid_argument();
    return std::make_shared<DownloadOperation>(std::move(requestUri), std::move(resultFile));
}

}  // namespace Windows::Networking::BackgroundTransfer

namespace platform::testing {

void setDownloadHandler(std::function<DownloadAnswer(const std::string& url)> handler) {
    std::lock_guard lock(Windows::Networking::BackgroundTransfer::handlerMutex);
    Windows::Networking::BackgroundTransfer::downloadHandler = std::move(handler);
}

}  // namespace platform::testing
