// The PDF road: a PDF address is not navigated to; the document is found on disk
// (or downloaded into the temporary folder) and shown in the embedded viewer page.
// Each awaited action is put in a named local first: GCC 12 can destroy a temporary
// made inside a co_await expression (an action, a lambda with captures) twice.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <optional>

#include "base/Log.h"
#include "base/Text.h"
#include "base/UiThread.h"
#include "core/UwpWebView.h"
#include "local/FileUriToStreamResolver.h"
#include "platform/foundation/uri.h"
#include "platform/networking/background_transfer.h"
#include "platform/security/cryptography.h"
#include "platform/storage/storage_file.h"
#include "platform/storage/storage_folder.h"
#include "platform/system/threading.h"

namespace websurface {

using Windows::Foundation::IAsyncAction;
using Windows::Foundation::IAsyncOperation;
using Windows::Foundation::Uri;

namespace {
bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// The largest document downloaded: more than a headset shows well, and bounded, so that a
// page cannot fill the disk and the viewer's memory. A larger one stops with an error line.
constexpr std::uint64_t kDownloadLimit = std::uint64_t(256) << 20;
std::atomic<std::uint64_t> downloadLimit{kDownloadLimit};
// What the downloaded documents kept in the temporary folder may take together.
constexpr std::uint64_t kKeptDocuments = 4 * kDownloadLimit;

std::string megabytes(std::uint64_t bytes) { return std::to_string(bytes >> 20) + " MB"; }

// A downloaded document's name: the digest of its address and ".pdf".
bool isDocumentName(const std::string& name) {
    if (name.size() != 36 || name.compare(32, 4, ".pdf") != 0) return false;
    for (std::size_t i = 0; i < 32; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(name[i]))) return false;
    return true;
}

// What a download cut off (the process ended) leaves: its partial file, and the temporary
// file an earlier version wrote through.
bool isLeftover(const std::string& name) {
    return (name.size() >= 41 && isDocumentName(name.substr(0, 36)) && name.compare(name.size() - 5, 5, ".part") == 0) ||
           startsWith(name, ".goutputstream-");
}

// A file open elsewhere (a download writing it, a viewer reading it) stays.
void deleteIfUnused(const std::shared_ptr<Windows::Storage::StorageFile>& file) {
    try {
        file->DeleteAsync().get();
    } catch (const platform::hresult_error&) {
    }
}
}  // namespace

namespace testing {
void setPdfDownloadLimit(std::uint64_t bytes) { downloadLimit.store(bytes ? bytes : kDownloadLimit); }
}  // namespace testing

// One work item of the pool that waits for each step: the process may end while it runs,
// and what the pool drops at exit must hold no coroutine waiting to be resumed.
IAsyncAction UwpWebView::cleanTemporaryFolder(platform::hstring kept) {
    try {
        return Windows::System::Threading::ThreadPool::RunAsync(
            [kept](const IAsyncAction&) { cleanTemporaryFolderNow(kept); });
    } catch (const platform::hresult_error&) {
        return platform::completedAction();  // the folder is cleaned another time
    }
}

void UwpWebView::cleanTemporaryFolderNow(const platform::hstring& kept) {
    using Windows::Storage::StorageFile;
    auto folder = Windows::Storage::ApplicationData::Current()->TemporaryFolder();
    std::vector<std::shared_ptr<StorageFile>> files = folder->GetFilesAsync().get();
    struct Document {
        std::shared_ptr<StorageFile> file;
        std::uint64_t size;
        std::int64_t modified;
    };
    std::vector<Document> documents;
    std::uint64_t total = 0;
    for (const auto& file : files) {
        const std::string name = hstringToUtf8(file->Name());
        if (isLeftover(name)) {
            deleteIfUnused(file);
        } else if (isDocumentName(name)) {
            auto properties = file->GetBasicPropertiesAsync().get();
            total += properties->Size();
            if (file->Name() != kept) documents.push_back({file, properties->Size(), properties->DateModified().UniversalTime});
        }
    }
    std::sort(documents.begin(), documents.end(),
              [](const Document& a, const Document& b) { return a.modified < b.modified; });
    for (const auto& document : documents) {
        if (total <= kKeptDocuments) break;
        deleteIfUnused(document.file);
        total -= document.size;
    }
}

IAsyncAction UwpWebView::cleanTemporaryFolderAtStart() {
    static std::mutex mutex;
    static std::optional<IAsyncAction> cleaning;
    std::lock_guard lock(mutex);
    if (!cleaning) cleaning = cleanTemporaryFolder(platform::hstring());
    return *cleaning;
}

platform::hstring appendPdfExtension(const platform::hstring& name) {
    std::u16string text(name.view());
    text += u".pdf";
    return platform::hstring(text);
}

platform::hstring UwpWebView::md5Hex(const platform::hstring& text) {
    using namespace Windows::Security::Cryptography;
    auto bytes = CryptographicBuffer::ConvertStringToBinary(text, BinaryStringEncoding::Utf8);
    auto md5 = Core::HashAlgorithmProvider::OpenAlgorithm(Core::HashAlgorithmNames::Md5());
    return CryptographicBuffer::EncodeToHexString(md5->HashData(bytes));
}

IAsyncAction UwpWebView::loadPdf(std::string url) {
    // The load may outlive the instance: after its first wait it reaches the instance
    // only through the link, which the end of the instance clears.
    std::shared_ptr<BridgeLink> link = bridgeLink;
    platform::hstring localPath;
    if (startsWith(url, "file:")) {
        Uri uri(utf8ToHstring(url));
        std::string path = hstringToUtf8(Uri::UnescapeComponent(uri.Path()));
        if (path.empty()) throw platform::hresult_invalid_argument("the file URL has no path");
        localPath = utf8ToHstring(path.substr(1));
        // A document that is not there fails like one a server does not have, before any
        // viewer opens.
        bool found = true;
        try {
            auto finding = Windows::Storage::StorageFile::GetFileFromPathAsync(localPath);
            co_await finding;
        } catch (const platform::hresult_error&) {
            found = false;
        }
        if (!found) {
            logError("PDF file not found: " + url);
            std::shared_lock lock(link->mutex);
            if (link->view && !link->view->isDestroyed()) link->view->sendLoadFailed("NotFound", url);
            co_return;
        }
    } else if (startsWith(url, "http:") || startsWith(url, "https:")) {
        auto download = downloadPdf(url);
        localPath = co_await download;
        if (localPath.empty()) {
            logError("PDF file not found: " + url);
            std::shared_lock lock(link->mutex);
            if (link->view && !link->view->isDestroyed()) link->view->sendLoadFailed("NotFound", url);
            co_return;
        }
    } else {
        logError("Cannot load PDF URL with unsupported scheme: " + url);
        sendLoadFailed("UnsupportedUriScheme", url);
        co_return;
    }

    auto step = runOnUiThread([link, localPath] {
        std::shared_lock lock(link->mutex);
        if (link->view && !link->view->isDestroyed()) link->view->navigateToPdfViewer(localPath);
    });
    co_await step;
}

IAsyncOperation<platform::hstring> UwpWebView::downloadPdf(std::string url) {
    // Only the steps before the first wait touch the instance. The document is written
    // under a name of its own and takes its digest name only once it has arrived whole,
    // so a failed download leaves nothing behind.
    std::shared_ptr<Windows::Storage::StorageFile> partial;
    auto tooLarge = std::make_shared<std::atomic<bool>>(false);
    const std::uint64_t limit = downloadLimit.load();
    try {
        using namespace Windows::Networking::BackgroundTransfer;
        auto downloader = std::make_shared<BackgroundDownloader>();
        platform::hstring digest = md5Hex(utf8ToHstring(url));
        platform::hstring fileName = appendPdfExtension(digest);
        {
            std::lock_guard lock(pdfUrlsMutex);
            pdfUrlsByHash[hstringToUtf8(digest)] = url;
        }
        // What an earlier run left goes before anything is written.
        auto cleaned = cleanTemporaryFolderAtStart();
        co_await cleaned;
        auto folder = Windows::Storage::ApplicationData::Current()->TemporaryFolder();
        std::u16string partialName(fileName.view());
        partialName += u".part";
        auto creating = folder->CreateFileAsync(platform::hstring(partialName),
                                                Windows::Storage::CreationCollisionOption::GenerateUniqueName);
        partial = co_await creating;
        auto download = downloader->CreateDownload(std::make_shared<Uri>(utf8ToHstring(url)), partial);
        auto running = download->StartAsync();
        // Stopped as soon as the document is known to be too large: announced, or received.
        auto stopIfTooLarge = [tooLarge, limit](const DownloadOperation::StartOperation& operation,
                                                const std::shared_ptr<DownloadOperation>& transfer) {
            auto progress = transfer->Progress();
            if ((progress.BytesReceived > limit || progress.TotalBytesToReceive > limit) && !tooLarge->exchange(true))
                operation.Cancel();
        };
        running.Progress(stopIfTooLarge);
        // The handler sees only the reports made after it was attached: what came before
        // (the announcement, or the whole of a short transfer) is read back once.
        stopIfTooLarge(running, download);
        try {
            co_await running;
        } catch (const platform::hresult_canceled&) {
            if (!tooLarge->load()) throw;
        }
        if (tooLarge->load() || download->Progress().BytesReceived > limit) {
            tooLarge->store(true);
            throw platform::hresult_canceled();
        }
        auto response = download->GetResponseInformation();
        if (!response) throw platform::hresult_error(E_FAIL, "the download has no response");
        std::uint32_t status = response->StatusCode();
        if (status >= 300) {
            logError("The download of the PDF from " + url + " failed with status code: " + std::to_string(status));
        } else {
            if (status != 200) {
                logError("The download of the PDF from " + url +
                         " finished with status code: " + std::to_string(status));
            }
            auto renaming = partial->RenameAsync(fileName, Windows::Storage::NameCollisionOption::ReplaceExisting);
            co_await renaming;
            auto path = partial->Path();
            // Older documents go once the folder holds more than its budget.
            cleanTemporaryFolder(fileName);
            co_return path;
        }
    } catch (const platform::hresult_error& e) {
        if (tooLarge->load()) {
            logError("The download of the PDF from " + url + " was stopped: the document is larger than " +
                     megabytes(limit) + ", the largest that is downloaded");
        } else {
            logWarning("An error occurred while trying to download the PDF from " + url +
                       ". Error message: " + hstringToUtf8(e.message()));
        }
    } catch (...) {
        logError("An unexpected error occurred while trying to download the PDF from " + url);
    }
    if (partial) {
        try {
            auto deleting = partial->DeleteAsync();
            co_await deleting;
        } catch (...) {
            // Nothing more to do: the name is not the document's, so nothing will open it.
        }
    }
    co_return platform::hstring();
}

void UwpWebView::navigateToPdfViewer(const platform::hstring& localPath) {
    if (!webView) return;
    platform::hstring contentIdentifier(u"TavlinLocal");
    std::u16string filePath = u"file/";
    filePath += Uri::EscapeComponent(localPath).view();
    auto fileUri = webView->BuildLocalStreamUri(contentIdentifier, platform::hstring(filePath));
    std::u16string viewerPath = u"pdf?pdf=";
    viewerPath += Uri::EscapeComponent(fileUri->AbsoluteUri()).view();
    auto viewerUri = webView->BuildLocalStreamUri(contentIdentifier, platform::hstring(viewerPath));
    markOwnNavigation(viewerUri);
    webView->NavigateToLocalStreamUri(viewerUri, streamResolver);
}

}  // namespace websurface
