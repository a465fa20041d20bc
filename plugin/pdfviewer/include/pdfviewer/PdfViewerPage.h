// The PDF viewer page, assembled at build time from the packaged PDF.js viewer (tools/build-page.mjs).
#pragma once

#include <cstddef>
#include <string_view>

namespace websurface {

// The viewer page in the order its pieces are joined; the page holds "$PDF_URL_PLACEHOLDER" once.
extern const std::string_view pdfViewerPagePieces[];
extern const std::size_t pdfViewerPagePieceCount;

}  // namespace websurface
