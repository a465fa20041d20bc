// Serves local-stream requests of every web view: local files under "/file/",
// the PDF viewer page under "/pdf".
#pragma once

#include <memory>
#include <string>

#include "platform/web/web.h"

namespace websurface {

class FileUriToStreamResolver : public Windows::Web::IUriToStreamResolver {
public:
    Windows::Foundation::IAsyncOperation<std::shared_ptr<Windows::Storage::Streams::IInputStream>> UriToStreamAsync(
        std::shared_ptr<Windows::Foundation::Uri> uri) override;

    // The viewer page for the document, as a stream at its start.
    Windows::Foundation::IAsyncOperation<std::shared_ptr<Windows::Storage::Streams::IInputStream>> getPdfViewerStream(
        std::string documentUrl);
};

// The viewer page that opens the document (its URL goes into a script string).
std::string buildPdfViewerPage(const std::string& documentUrl);

// The one resolver of the process, passed with every local-stream navigation.
extern std::shared_ptr<FileUriToStreamResolver> streamResolver;

}  // namespace websurface
