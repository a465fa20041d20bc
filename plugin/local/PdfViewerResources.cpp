// The files the viewer page reads at run time, served by exact name from the embedded table.
#include <algorithm>
#include <cstring>

#include "local/FileUriToStreamResolver.h"
#include "pdfviewer/PdfViewerResources.h"

namespace websurface {

using Windows::Foundation::IAsyncOperation;
using Windows::Storage::Streams::IInputStream;

const PdfViewerResource* findPdfViewerResource(std::string_view name) {
    const auto* end = pdfViewerResources + pdfViewerResourceCount;
    const auto* found = std::lower_bound(pdfViewerResources, end, name,
                                         [](const PdfViewerResource& r, std::string_view n) { return r.name < n; });
    return found != end && found->name == name ? found : nullptr;
}

IAsyncOperation<std::shared_ptr<IInputStream>> FileUriToStreamResolver::getPdfViewerResourceStream(
    const PdfViewerResource* resource) {
    using namespace Windows::Storage::Streams;
    auto buffer = std::make_shared<Buffer>(static_cast<std::uint32_t>(resource->size));
    std::size_t at = 0;
    for (std::size_t i = 0; i < resource->pieceCount; ++i) {
        std::memcpy(buffer->data() + at, resource->pieces[i].data(), resource->pieces[i].size());
        at += resource->pieces[i].size();
    }
    buffer->Length(static_cast<std::uint32_t>(at));
    return inputStreamOf(std::move(buffer));
}

}  // namespace websurface
