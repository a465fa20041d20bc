// The PDF road: a PDF address is not navigated to; the document is found on disk
// (or downloaded into the temporary folder) and shown in the embedded viewer page.
// Each awaited action is put in a named local first: GCC 12 can destroy a temporary
// made inside a co_await expression (an action, a lambda with captures) twice.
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

namespace websurface {

using Windows::Foundation::IAsyncAction;
using Windows::Foundation::IAsyncOperation;
using Windows::Foundation::Uri;

namespace {
bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }
}  // namespace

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
    try {
        using namespace Windows::Networking::BackgroundTransfer;
        auto downloader = std::make_shared<BackgroundDownloader>();
        platform::hstring digest = md5Hex(utf8ToHstring(url));
        platform::hstring fileName = appendPdfExtension(digest);
        {
            std::lock_guard lock(pdfUrlsMutex);
            pdfUrlsByHash[hstringToUtf8(digest)] = url;
        }
        auto folder = Windows::Storage::ApplicationData::Current()->TemporaryFolder();
        std::u16string partialName(fileName.view());
        partialName += u".part";
        auto creating = folder->CreateFileAsync(platform::hstring(partialName),
                                                Windows::Storage::CreationCollisionOption::GenerateUniqueName);
        partial = co_await creating;
        auto download = downloader->CreateDownload(std::make_shared<Uri>(utf8ToHstring(url)), partial);
        auto running = download->StartAsync();
        co_await running;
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
            co_return partial->Path();
        }
    } catch (const platform::hresult_error& e) {
        logWarning("An error occurred while trying to download the PDF from " + url +
                   ". Error message: " + hstringToUtf8(e.message()));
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
    noteOwnNavigation(viewerUri);
    webView->NavigateToLocalStreamUri(viewerUri, streamResolver);
}

}  // namespace websurface
