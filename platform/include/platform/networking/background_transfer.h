// Windows.Networking.BackgroundTransfer: downloads into a file. On this stand-in
// a download runs on a thread of its own over libsoup (HTTP and HTTPS only), or
// is answered by the handler a test set (platform/testing/downloads.h). The body goes
// straight into the result file, a piece at a time.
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

enum class BackgroundTransferStatus : std::int32_t {
    Idle = 0,
    Running = 1,
    Completed = 6,
    Canceled = 7,
    Error = 8,
};

// How far a download has come. The total is 0 while it is not known (no length announced).
struct BackgroundDownloadProgress {
    std::uint64_t BytesReceived = 0;
    std::uint64_t TotalBytesToReceive = 0;
    BackgroundTransferStatus Status = BackgroundTransferStatus::Idle;
    bool HasResponseChanged = false;
    bool HasRestarted = false;
};

class PLATFORM_API DownloadOperation : public platform::Object, public std::enable_shared_from_this<DownloadOperation> {
public:
    DownloadOperation(std::shared_ptr<Foundation::Uri> uri, std::shared_ptr<Storage::StorageFile> file)
        : uri_(std::move(uri)), file_(std::move(file)) {}

    using StartOperation =
        Foundation::IAsyncOperationWithProgress<std::shared_ptr<DownloadOperation>, std::shared_ptr<DownloadOperation>>;

    // Fetches the resource into the result file, replacing its content, whatever the
    // HTTP status; completes with this operation. Progress is reported once the response
    // has arrived and after every piece written, to a handler set by then; Progress()
    // tells the latest. While the file is written it is held as
    // the platform holds a file open for writing: it is not opened for reading, nor
    // deleted. Canceling the operation stops the transfer; the operation ends, as
    // canceled, once the transfer has let go of the file. A transport failure (no
    // connection, unknown host, time-out, TLS) fails it with a platform error; so does a
    // second start (E_ILLEGAL_METHOD_CALL) and a result file that is open elsewhere
    // (ERROR_SHARING_VIOLATION). Failure point "DownloadOperation.StartAsync"; a held
    // "DownloadOperation.StartAsync" returns only once released, its transfer running meanwhile.
    StartOperation StartAsync();
    BackgroundDownloadProgress Progress() const;
    // Null until the response has arrived.
    std::shared_ptr<ResponseInformation> GetResponseInformation() const;
    std::shared_ptr<Foundation::Uri> RequestedUri() const { return uri_; }
    std::shared_ptr<Storage::StorageFile> ResultFile() const { return file_; }

private:
    struct Transfer;
    std::shared_ptr<Foundation::Uri> uri_;
    std::shared_ptr<Storage::StorageFile> file_;
    mutable std::mutex mutex_;
    bool started_ = false;
    std::shared_ptr<ResponseInformation> response_;
    BackgroundDownloadProgress progress_;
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
