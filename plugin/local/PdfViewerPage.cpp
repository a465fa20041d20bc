// The PDF viewer page, built anew for every request from its embedded pieces.
#include "base/Text.h"
#include "local/FileUriToStreamResolver.h"
#include "pdfviewer/PdfViewerPage.h"
#include "platform/security/cryptography.h"

namespace websurface {

using Windows::Foundation::IAsyncOperation;
using Windows::Storage::Streams::IInputStream;

std::string escapeForScriptString(const std::string& text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        switch (c) {
            case '\\': escaped += "\\\\"; break;
            case '"': escaped += "\\\""; break;
            case '\r': escaped += "\\r"; break;
            case '\n': escaped += "\\n"; break;
            case '<': escaped += "\\u003C"; break;
            default:
                // U+2028 and U+2029 end lines in older script engines: E2 80 A8 / E2 80 A9.
                if (c == '\xE2' && i + 2 < text.size() && text[i + 1] == '\x80' &&
                    (text[i + 2] == '\xA8' || text[i + 2] == '\xA9')) {
                    escaped += text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
                    i += 2;
                } else {
                    escaped += c;
                }
        }
    }
    return escaped;
}

std::string buildPdfViewerPage(const std::string& documentUrl) {
    std::string escapedUrl = escapeForScriptString(documentUrl);
    std::size_t length = 0;
    for (std::size_t i = 0; i < pdfViewerPagePieceCount; ++i) length += pdfViewerPagePieces[i].size();
    std::string page;
    page.reserve(length);
    for (std::size_t i = 0; i < pdfViewerPagePieceCount; ++i) page += pdfViewerPagePieces[i];
    return replaceAll(std::move(page), "$PDF_URL_PLACEHOLDER", escapedUrl);
}

IAsyncOperation<std::shared_ptr<IInputStream>> inputStreamOf(std::shared_ptr<Windows::Storage::Streams::IBuffer> bytes) {
    auto stream = std::make_shared<Windows::Storage::Streams::InMemoryRandomAccessStream>();
    std::shared_ptr<IInputStream> input = stream;
    auto writing = stream->WriteAsync(std::move(bytes));
    co_await writing;
    stream->Seek(0);
    co_return input;
}

IAsyncOperation<std::shared_ptr<IInputStream>> FileUriToStreamResolver::getPdfViewerStream(std::string documentUrl) {
    using namespace Windows::Security::Cryptography;
    std::string page = buildPdfViewerPage(documentUrl);
    auto bytes = CryptographicBuffer::ConvertStringToBinary(utf8ToHstring(page), BinaryStringEncoding::Utf8);
    return inputStreamOf(std::move(bytes));
}

}  // namespace websurface
