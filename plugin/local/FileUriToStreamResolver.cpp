#include "local/FileUriToStreamResolver.h"

#include "base/Log.h"
#include "base/Text.h"
#include "platform/foundation/uri.h"
#include "platform/storage/storage_file.h"

namespace websurface {

using Windows::Foundation::IAsyncOperation;
using Windows::Foundation::Uri;
using Windows::Storage::Streams::IInputStream;

namespace {

bool holdsControlCharacter(const platform::hstring& text) {
    for (char16_t c : text.view())
        if (c < 0x20 || c == 0x7F) return true;
    return false;
}

}  // namespace

std::shared_ptr<FileUriToStreamResolver> streamResolver = std::make_shared<FileUriToStreamResolver>();

IAsyncOperation<std::shared_ptr<IInputStream>> FileUriToStreamResolver::UriToStreamAsync(std::shared_ptr<Uri> uri) {
    if (!uri || uri->Path().empty()) co_return nullptr;
    platform::hstring decoded = Uri::UnescapeComponent(uri->Path());
    std::string path = hstringToUtf8(decoded);

    if (path.rfind("/pdf", 0) == 0) {
        std::string documentUrl = hstringToUtf8(uri->QueryParsed()->GetFirstValueByName(platform::hstring(u"pdf")));
        auto page = getPdfViewerStream(std::move(documentUrl));
        auto stream = co_await page;
        co_return stream;
    }

    // The viewer page's own files, by exact name: nothing outside the embedded table.
    if (path.rfind("/web/", 0) == 0) {
        if (const auto* resource = findPdfViewerResource(std::string_view(path).substr(5))) {
            co_return co_await getPdfViewerResourceStream(resource);
        }
    }

    if (path.rfind("/file/", 0) == 0) {
        // Decoded from the whole text: a NUL in either decoding would cut the path short of
        // the name the request asked for, so any control character refuses the request.
        platform::hstring fileDecoded = Uri::UnescapeComponent(platform::hstring(decoded.view().substr(6)));
        if (holdsControlCharacter(fileDecoded)) {
            logError("An error occurred while trying to load a local file with LoadUrl(). Error message: "
                     "the path holds a control character, file path: " +
                     replaceAll(printableText(fileDecoded.view()), "/", "\\"));
            co_return nullptr;
        }
        std::string filePath = replaceAll(hstringToUtf8(fileDecoded), "/", "\\");
        std::shared_ptr<IInputStream> stream;
        try {
            auto file = co_await Windows::Storage::StorageFile::GetFileFromPathAsync(utf8ToHstring(filePath));
            auto opened = co_await file->OpenAsync(Windows::Storage::FileAccessMode::Read);
            stream = opened;
        } catch (const platform::hresult_error& e) {
            logError("An error occurred while trying to load a local file with LoadUrl(). Error message: " +
                     hstringToUtf8(e.message()) + ", file path: " + filePath);
        }
        co_return stream;
    }

    logError("FileUriToStreamResolver is unable to resolve the unsupported URL " + hstringToUtf8(uri->AbsoluteUri()));
    co_return nullptr;
}

}  // namespace websurface
