#include "platform/networking/background_transfer.h"

#include <gio/gio.h>
#include <libsoup/soup.h>

#include <fstream>
#include <mutex>
#include <thread>

#include "network_setup.h"
#include "platform/testing/downloads.h"

namespace platform::networking {

void prepare() {
    static std::once_flag once;
    std::call_once(once, [] {
        // The defaults a session and its requests reach for, made here rather than on
        // whichever thread first downloads.
        g_proxy_resolver_get_default();
        g_object_unref(g_resolver_get_default());
        g_tls_backend_get_default();
        g_vfs_get_default();
        g_object_unref(g_file_new_for_path("/"));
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
        SoupSession* session = soup_session_new();
        SoupMessage* message = soup_message_new("GET", "http://localhost/");
        if (message) g_object_unref(message);
        g_object_unref(session);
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

[[noreturn]] void throwTransportError(GError* error) {
    HRESULT code = WININET_E_CANNOT_CONNECT;
    if (error->domain == G_RESOLVER_ERROR) {
        code = WININET_E_NAME_NOT_RESOLVED;
    } else if (error->domain == G_IO_ERROR && error->code == G_IO_ERROR_TIMED_OUT) {
        code = WININET_E_TIMEOUT;
    } else if (error->domain == G_TLS_ERROR) {
        code = WININET_E_DECODING_FAILED;
    }
    std::string message = error->message ? error->message : "";
    g_error_free(error);
    throw platform::hresult_error(code, message);
}

[[noreturn]] void throwFileError(GError* error) {
    std::string message = error->message ? error->message : "";
    g_error_free(error);
    throw platform::hresult_error(E_ACCESSDENIED, message);
}

// The response's status after its body went into the file.
std::uint32_t fetchOverNetwork(const std::string& url, const std::string& local) {
    platform::networking::prepare();
    SoupSession* session = soup_session_new_with_options("timeout", 60u, "idle-timeout", 60u, nullptr);
    SoupMessage* message = soup_message_new("GET", url.c_str());
    if (!message) {
        g_object_unref(session);
        throw platform::hresult_invalid_argument();
    }
    GError* error = nullptr;
    GInputStream* body = soup_session_send(session, message, nullptr, &error);
    if (!body) {
        g_object_unref(message);
        g_object_unref(session);
        throwTransportError(error);
    }
    std::uint32_t status = soup_message_get_status(message);
    GFile* file = g_file_new_for_path(local.c_str());
    GFileOutputStream* out = g_file_replace(file, nullptr, FALSE, G_FILE_CREATE_NONE, nullptr, &error);
    bool transportFailed = false;
    if (out) {
        gssize copied = g_output_stream_splice(
            G_OUTPUT_STREAM(out), body,
            static_cast<GOutputStreamSpliceFlags>(G_OUTPUT_STREAM_SPLICE_CLOSE_SOURCE | G_OUTPUT_STREAM_SPLICE_CLOSE_TARGET),
            nullptr, &error);
        transportFailed = copied < 0;
        g_object_unref(out);
    }
    g_object_unref(file);
    g_object_unref(body);
    g_object_unref(message);
    g_object_unref(session);
    if (error) {
        if (transportFailed) throwTransportError(error);
        throwFileError(error);
    }
    return status;
}

std::uint32_t answerFromHandler(const platform::testing::DownloadAnswer& answer, const std::string& local) {
    if (FAILED(answer.error)) throw platform::hresult_error(answer.error, answer.message);
    std::ofstream out(local, std::ios::binary | std::ios::trunc);
    out.write(answer.body.data(), static_cast<std::streamsize>(answer.body.size()));
    if (!out) throw platform::hresult_error(E_ACCESSDENIED, "cannot write " + local);
    return answer.status;
}

}  // namespace

IAsyncOperation<std::shared_ptr<DownloadOperation>> DownloadOperation::StartAsync() {
    platform::failurePoint("DownloadOperation.StartAsync");
    {
        std::lock_guard lock(mutex_);
        if (started_) throw platform::hresult_illegal_method_call();
        started_ = true;
    }
    AsyncCompletion<std::shared_ptr<DownloadOperation>> completion;
    std::function<platform::testing::DownloadAnswer(const std::string&)> handler;
    {
        std::lock_guard lock(handlerMutex);
        handler = downloadHandler;
    }
    std::thread([self = shared_from_this(), completion, handler = std::move(handler)]() mutable {
        try {
            std::string url = platform::toUtf8(self->uri_->AbsoluteUri().view());
            std::string local = Storage::StorageFile::localPath(self->file_->Path());
            std::uint32_t status = handler ? answerFromHandler(handler(url), local) : fetchOverNetwork(url, local);
            {
                std::lock_guard lock(self->mutex_);
                self->response_ = std::make_shared<ResponseInformation>(status, self->uri_);
            }
            completion.complete(self);
        } catch (...) {
            completion.fail(std::current_exception());
        }
    }).detach();
    return completion.operation();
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
