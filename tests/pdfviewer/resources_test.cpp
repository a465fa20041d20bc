// The viewer's embedded files: a table the resolver can search, holding what the viewer asks for.
#include "pdfviewer/PdfViewerResources.h"

#include <gtest/gtest.h>

#include <string>

namespace websurface {
namespace {

std::string joined(const PdfViewerResource& resource) {
  std::string bytes;
  for (std::size_t i = 0; i < resource.pieceCount; ++i) bytes += resource.pieces[i];
  return bytes;
}

// A linear scan, so lookups here do not rely on the order the next test checks; nullptr when the
// name is absent.
const PdfViewerResource* find(std::string_view name) {
  for (std::size_t i = 0; i < pdfViewerResourceCount; ++i)
    if (pdfViewerResources[i].name == name) return &pdfViewerResources[i];
  return nullptr;
}

TEST(PdfViewerResources, TableIsSortedAndEachFileWhole) {
  ASSERT_GT(pdfViewerResourceCount, 0u);
  for (std::size_t i = 0; i < pdfViewerResourceCount; ++i) {
    const auto& resource = pdfViewerResources[i];
    SCOPED_TRACE(std::string(resource.name));
    if (i > 0) {
      // Strict less-than proves both that the table is sorted and that no name appears twice,
      // which a search by name needs.
      EXPECT_LT(pdfViewerResources[i - 1].name, resource.name) << "sorted, no name twice";
    }
    ASSERT_GT(resource.pieceCount, 0u);
    for (std::size_t p = 0; p < resource.pieceCount; ++p) EXPECT_LE(resource.pieces[p].size(), 10000u);
    EXPECT_EQ(joined(resource).size(), resource.size);
    // Names are plain relative paths: nothing a path could climb out with.
    EXPECT_EQ(resource.name.find(".."), std::string_view::npos);
    EXPECT_NE(resource.name.front(), '/');
  }
}

TEST(PdfViewerResources, HoldWhatTheViewerAsksFor) {
  struct Case {
    std::string_view name, startsWith;
  } cases[] = {
      {"cmaps/UniKS-UCS2-H", "/CIDInit /ProcSet findresource begin"},  // Korean, by Unicode
      {"cmaps/Adobe-Korea1-UCS2", "/CIDInit /ProcSet findresource begin"},
      {"cmaps/KSCms-UHC-H", "/CIDInit"},
      {"cmaps/90ms-RKSJ-H", "/CIDInit"},
      {"cmaps/UniGB-UCS2-H", "/CIDInit"},
      {"cmaps/UniCNS-UTF16-H", "/CIDInit"},
      {"standard_fonts/FoxitSymbol.pfb", std::string_view("\x01\x00\x04", 3)},  // bare CFF
      {"standard_fonts/FoxitDingbats.pfb", std::string_view("\x01\x00\x04", 3)},
      {"standard_fonts/LiberationSans-Regular.ttf", std::string_view("\0\1\0\0", 4)},
      {"images/annotation-note.svg", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    const auto* resource = find(c.name);
    ASSERT_NE(resource, nullptr);
    const std::string bytes = joined(*resource);
    // An empty expected prefix always matches, so the SVG entry is checked only by the "<svg"
    // search further down.
    EXPECT_EQ(bytes.substr(0, c.startsWith.size()), c.startsWith);
    if (c.name.substr(0, 6) == "cmaps/") {
      // CMaps are embedded with their "%!" comment lines removed but must still hold the full map
      // up to "endcmap".
      EXPECT_EQ(bytes.find("%!"), std::string::npos) << "comment lines dropped";
      EXPECT_NE(bytes.find("endcmap"), std::string::npos);
    }
    if (c.name.substr(0, 7) == "images/") {
      EXPECT_NE(bytes.find("<svg"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace websurface
