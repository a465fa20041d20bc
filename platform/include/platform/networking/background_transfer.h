// Windows.Networking.BackgroundTransfer: downloads into a file. On this stand-in
// a download runs on a thread of its own over libsoup (HTTP and HTTPS only), or
// is answered by the handler a test set (platform/testing/downloads.h).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/async.h"
#include "platform/foundation/uri.h"
#include "platform/object.h"
#include "platform/storage/storage_file.h"

namespace Windows::Networking::BackgroundTransfer {

class PLATFORM_API ResponseInformation : public platform::Object {
public:
    ResponseInformation(std::uint32_t statusCode, std::shared_ptr<Foundation::Uri> actualUri)
        : statusCode_(statusCode), actualUri_(std::move(actualUri)) {}
    std::uint32_t StatusCode() const { return statusCode_; }
    std::shared_ptr<Foundation::Uri> ActualUri() const { return actualUri_; }

private:
    std::uint32_t statusCode_;
    std::shared_ptr<Foundation::Uri> actualUri_;
};

class PLATFORM_API DownloadOperation : public platform::Object, public std::enable_shared_from_this<DownloadOperation> {
public:
    DownloadOperation(std::shared_ptr<Foundation::Uri> uri, std::shared_ptr<Storage::StorageFile> file)
        : uri_(std::move(uri)), file_(std::move(file)) {}

    // Fetches the resource into the result file, replacing its content, whatever the
    // HTTP status; completes with this operation. A transport failure (no connection,
    // unknown host, time-out, TLS) fails it with a platform error; so does a second
    // start (E_ILLEGAL_METHOD_CALL). Failure point "DownloadOperation.StartAsync".
    Foundation::IAsyncOperation<std::shared_ptr<DownloadOperation>> StartAsync();
    // Null until the response has arrived.
    std::shared_ptr<ResponseInformation> GetResponseInformation() const;
    std::shared_ptr<Foundation::Uri> RequestedUri() const { return uri_; }
    std::shared_ptr<Storage::StorageFile> ResultFile() const { return file_; }

private:
    std::shared_ptr<Foundation::Uri> uri_;
    std::shared_ptr<Storage::StorageFile> file_;
    mutable std::mutex mutex_;
    bool started_ = false;
    std::shared_ptr<ResponseInformation> response_;
};

class PLATFORM_API BackgroundDownloader : public platform::Object {
public:
    BackgroundDownloader();
    // Raises E_INVALIDARG for a null URI or file, or a scheme other than http and https.
    // Failure point "BackgroundDownloader.CreateDownload".
    std::shared_ptr<DownloadOperation> CreateDownload(std::shared_ptr<Foundation::Uri> requestUri,
                                                      std::shared_ptr<Storage::StorageFile> resultFile);
};

}  // namespace Windows::Networking::BackgroundTransfer
