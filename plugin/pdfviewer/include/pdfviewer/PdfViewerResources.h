// The files the PDF viewer page reads at run time (character maps, standard fonts, annotation
// icons), gathered at build time (tools/build-resources.mjs).
#pragma once

#include <cstddef>
#include <string_view>

namespace websurface {

struct PdfViewerResource {
    std::string_view name;  // as the page asks for it under "/web/", e.g. "cmaps/UniKS-UCS2-H"
    const std::string_view* pieces;  // joined in order
    std::size_t pieceCount;
    std::size_t size;  // of the whole file
};

// Sorted by name (byte order), names unique.
extern const PdfViewerResource pdfViewerResources[];
extern const std::size_t pdfViewerResourceCount;

}  // namespace websurface
