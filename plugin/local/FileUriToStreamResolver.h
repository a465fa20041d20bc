// Serves local-stream requests of every web view: local files under "/file/",
// the PDF viewer page under "/pdf", and the files that page reads under "/web/".
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/web/web.h"

namespace websurface {

struct PdfViewerResource;

class FileUriToStreamResolver : public Windows::Web::IUriToStreamResolver {
public:
    Windows::Foundation::IAsyncOperation<std::shared_ptr<Windows::Storage::Streams::IInputStream>> UriToStreamAsync(
        std::shared_ptr<Windows::Foundation::Uri> uri) override;

    // The viewer page for the document, as a stream at its start.
    Windows::Foundation::IAsyncOperation<std::shared_ptr<Windows::Storage::Streams::IInputStream>> getPdfViewerStream(
        std::string documentUrl);

    // One of the viewer's own files (character map, standard font, annotation icon).
    Windows::Foundation::IAsyncOperation<std::shared_ptr<Windows::Storage::Streams::IInputStream>>
    getPdfViewerResourceStream(const PdfViewerResource* resource);
};

// The bytes as an in-memory stream at its start.
Windows::Foundation::IAsyncOperation<std::shared_ptr<Windows::Storage::Streams::IInputStream>> inputStreamOf(
    std::shared_ptr<Windows::Storage::Streams::IBuffer> bytes);

// The viewer's file of exactly that name ("cmaps/UniKS-UCS2-H"), or null.
const PdfViewerResource* findPdfViewerResource(std::string_view name);

// The viewer page that opens the document (its URL goes into a script string).
std::string buildPdfViewerPage(const std::string& documentUrl);
// The text as the content of a double-quoted script string inside a script element.
std::string escapeForScriptString(const std::string& text);

// The one resolver of the process, passed with every local-stream navigation.
extern std::shared_ptr<FileUriToStreamResolver> streamResolver;

}  // namespace websurface
