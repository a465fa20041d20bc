// The embedded PDF viewer page: its pieces, the order of its parts, and that it is self-contained.
#include "pdfviewer/PdfViewerPage.h"

#include <gtest/gtest.h>

#include <glib.h>

#include <cctype>
#include <string>
#include <string_view>
#include <vector>

namespace websurface {
namespace {

constexpr std::string_view kPlaceholder = "$PDF_URL_PLACEHOLDER";

const std::string& page() {
  static const std::string joined = [] {
    std::string text;
    for (std::size_t i = 0; i < pdfViewerPagePieceCount; ++i) {
      text += pdfViewerPagePieces[i];
    }
    return text;
  }();
  return joined;
}

std::size_t countOf(std::string_view text, std::string_view needle) {
  std::size_t count = 0;
  for (auto at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + needle.size())) {
    ++count;
  }
  return count;
}

std::string withoutSpace(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (!std::isspace(static_cast<unsigned char>(c))) {
      out += c;
    }
  }
  return out;
}

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }
bool endsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

struct Element {
  std::size_t start;  // of the start tag
  std::size_t end;    // just past the end tag
  std::string_view content;
};

// The elements <name>...</name> in page order; their start tags carry no attributes.
std::vector<Element> elements(std::string_view text, std::string_view name) {
  const std::string open = "<" + std::string(name) + ">";
  const std::string close = "</" + std::string(name) + ">";
  std::vector<Element> found;
  for (auto at = text.find(open); at != std::string_view::npos; at = text.find(open, at + 1)) {
    const auto contentStart = at + open.size();
    const auto closeAt = text.find(close, contentStart);
    if (closeAt == std::string_view::npos) {
      break;
    }
    found.push_back({at, closeAt + close.size(), text.substr(contentStart, closeAt - contentStart)});
  }
  return found;
}

// The page with the contents of its script and style elements left out: the markup alone.
std::string markupOnly(std::string_view text) {
  std::string out(text);
  for (std::string_view name : {"script", "style"}) {
    const auto found = elements(out, name);
    for (auto it = found.rbegin(); it != found.rend(); ++it) {
      out.erase(it->start, it->end - it->start);
    }
  }
  return out;
}

std::string withoutCssComments(std::string_view css) {
  std::string out;
  for (std::size_t at = 0; at < css.size();) {
    const auto open = css.find("/*", at);
    out += css.substr(at, open - at);
    if (open == std::string_view::npos) {
      break;
    }
    const auto close = css.find("*/", open + 2);
    at = close == std::string_view::npos ? css.size() : close + 2;
  }
  return out;
}

// The start tag of the one element whose id attribute is id.
std::string_view startTagWithId(std::string_view markup, std::string_view id) {
  const std::string attribute = " id=\"" + std::string(id) + "\"";
  const auto at = markup.find(attribute);
  if (at == std::string_view::npos || markup.find(attribute, at + 1) != std::string_view::npos) {
    return {};
  }
  const auto tagStart = markup.rfind('<', at);
  const auto tagEnd = markup.find('>', at);
  return markup.substr(tagStart, tagEnd + 1 - tagStart);
}

TEST(PdfViewerPage, PiecesAreNonEmptyBoundedAndNeverSplitACharacter) {
  ASSERT_GT(pdfViewerPagePieceCount, 1u);
  for (std::size_t i = 0; i < pdfViewerPagePieceCount; ++i) {
    const auto piece = pdfViewerPagePieces[i];
    SCOPED_TRACE("piece " + std::to_string(i));
    ASSERT_FALSE(piece.empty());
    EXPECT_LE(piece.size(), 10000u);
    EXPECT_NE(static_cast<unsigned char>(piece.front()) & 0xC0, 0x80) << "starts inside a UTF-8 sequence";
    EXPECT_EQ(piece.find('\0'), std::string_view::npos);
  }
  EXPECT_TRUE(g_utf8_validate(page().data(), static_cast<gssize>(page().size()), nullptr));
}

TEST(PdfViewerPage, PlaceholderIsTheDefaultUrlOptionValueAndOccursOnce) {
  const std::string_view text = page();
  ASSERT_EQ(countOf(text, kPlaceholder), 1u);
  const auto at = text.find(kPlaceholder);
  // The server escapes the document URL for a double-quoted string, so the quotes must be these.
  EXPECT_TRUE(endsWith(withoutSpace(text.substr(at >= 200 ? at - 200 : 0, at >= 200 ? 200 : at)), "defaultUrl:{value:\""));
  EXPECT_EQ(text.substr(at + kPlaceholder.size(), 1), "\"");
}

TEST(PdfViewerPage, PartsComeInOrder) {
  const std::string_view text = page();
  const auto scripts = elements(text, "script");
  const auto styles = elements(text, "style");
  ASSERT_EQ(scripts.size(), 5u);
  ASSERT_EQ(styles.size(), 1u);

  // Each marker must be found after the one before it.
  const std::vector<std::string_view> markers = {
      "<!DOCTYPE html>",
      "<head>",
      "<meta charset=\"utf-8\">",
      "<meta name=\"viewport\"",
      "<meta name=\"google\" content=\"notranslate\">",
      "<meta http-equiv=\"X-UA-Compatible\" content=\"IE=edge\">",
      "<title>PDF</title>",
      "<script type=\"application/l10n\">",
  };
  std::size_t at = 0;
  for (auto marker : markers) {
    const auto found = text.find(marker, at);
    ASSERT_NE(found, std::string_view::npos) << "missing or out of order: " << marker;
    at = found + marker.size();
  }
  EXPECT_LT(at, scripts[0].start);
  EXPECT_LT(styles[0].end, text.find("</head>"));
  const auto bodyStart = text.find("<body");
  ASSERT_NE(bodyStart, std::string_view::npos);
  EXPECT_LT(text.find("</head>"), bodyStart);
  EXPECT_LT(bodyStart, text.find("id=\"outerContainer\""));
  EXPECT_LT(text.find("id=\"outerContainer\""), scripts[4].start);
  EXPECT_LT(scripts[3].end, styles[0].start);
  EXPECT_EQ(withoutSpace(text.substr(scripts[4].end)), "</body></html>");

  // 1: fetch and Response gone before the library runs.
  EXPECT_EQ(withoutSpace(scripts[0].content), "window.fetch=undefined;window.Response=undefined;");
  // 2: the library, which defines the global the next script uses.
  EXPECT_NE(scripts[1].content.find(".pdfjsLib="), std::string_view::npos);
  EXPECT_NE(scripts[1].content.find("GlobalWorkerOptions"), std::string_view::npos);
  // 3: the worker as a data URL, installed as the worker location.
  const auto workerScript = withoutSpace(scripts[2].content);
  EXPECT_TRUE(startsWith(workerScript, "varworkerJsDataUrl=\"data:application/javascript,\"+encodeURIComponent(\""));
  EXPECT_TRUE(endsWith(workerScript, "\");pdfjsLib.GlobalWorkerOptions.workerSrc=workerJsDataUrl;"));
  EXPECT_NE(scripts[2].content.find("WorkerMessageHandler"), std::string_view::npos);
  // 4: the viewer, holding the placeholder.
  EXPECT_NE(scripts[3].content.find("PDFViewerApplication"), std::string_view::npos);
  EXPECT_NE(scripts[3].content.find(kPlaceholder), std::string_view::npos);
  // 5: comments only.
  bool inBlock = false;
  for (std::size_t lineStart = 0; lineStart <= scripts[4].content.size();) {
    auto lineEnd = scripts[4].content.find('\n', lineStart);
    if (lineEnd == std::string_view::npos) lineEnd = scripts[4].content.size();
    const auto line = withoutSpace(scripts[4].content.substr(lineStart, lineEnd - lineStart));
    if (inBlock || startsWith(line, "/*")) {
      inBlock = line.find("*/") == std::string::npos;
    } else {
      EXPECT_TRUE(line.empty() || startsWith(line, "//")) << "final script runs code: " << line;
    }
    lineStart = lineEnd + 1;
  }
}

TEST(PdfViewerPage, ViewerOptionsKeepTheDataUrlWorker) {
  const auto scripts = elements(page(), "script");
  ASSERT_EQ(scripts.size(), 5u);
  const auto viewer = withoutSpace(scripts[3].content);
  // A workerSrc default would be copied over the data URL when a document opens.
  EXPECT_EQ(viewer.find("workerSrc:{value:"), std::string::npos);
  EXPECT_NE(viewer.find("workerPort:{value:null"), std::string::npos);
}

// The options that keep a document's content from running script, and those that make the
// viewer read its files from "/web/" with XMLHttpRequest (the worker would use fetch).
TEST(PdfViewerPage, ViewerOptions) {
  const auto scripts = elements(page(), "script");
  ASSERT_EQ(scripts.size(), 5u);
  const auto viewer = withoutSpace(scripts[3].content);
  for (std::string_view option : {
           "isEvalSupported:{value:!1", "enableScripting:{value:!1", "disablePreferences={value:!0",
           "useWorkerFetch:{value:!1", "cMapPacked:{value:!1", "cMapUrl:{value:\"../web/cmaps/\"",
           "standardFontDataUrl:{value:\"../web/standard_fonts/\"", "imageResourcesPath:{value:\"../web/images/\"",
           "locale={value:\"en-US\""}) {
    EXPECT_EQ(countOf(viewer, option), 1u) << option;
  }
}

// The English texts the viewer's localisation code reads from the page itself.
TEST(PdfViewerPage, EnglishTextsAreEmbedded) {
  const std::string_view text = page();
  const std::string_view open = "<script type=\"application/l10n\">";
  const auto start = text.find(open);
  ASSERT_NE(start, std::string_view::npos);
  const auto end = text.find("</script>", start);
  const auto json = text.substr(start + open.size(), end - start - open.size());
  EXPECT_EQ(json.find('<'), std::string_view::npos);
  struct Case {
    std::string_view key, text;
  } cases[] = {
      {"\"default_locale\":\"en-us\"", ""},
      {"\"password_label\":{\"textContent\":", "Enter the password to open this PDF file:"},
      {"\"password_invalid\":{\"textContent\":", "Invalid password. Please try again."},
      {"\"of_pages\":{\"textContent\":", "of {{pagesCount}}"},
      {"\"toggle_sidebar\":{\"title\":", "Toggle Sidebar"},
  };
  for (const auto& c : cases) {
    const auto at = json.find(c.key);
    ASSERT_NE(at, std::string_view::npos) << c.key;
    EXPECT_EQ(json.substr(at + c.key.size(), c.text.empty() ? 0 : c.text.size() + 2),
              c.text.empty() ? "" : "\"" + std::string(c.text) + "\"") << c.key;
  }
  // Every text the markup marks for translation has an entry.
  const std::string markup = markupOnly(text);
  for (auto at = markup.find("data-l10n-id=\""); at != std::string::npos; at = markup.find("data-l10n-id=\"", at + 1)) {
    const auto idStart = at + 14;
    const auto id = markup.substr(idStart, markup.find('"', idStart) - idStart);
    EXPECT_NE(json.find("\"" + id + "\":{"), std::string_view::npos) << id;
  }
}

TEST(PdfViewerPage, RightToolbarAndSecondaryToolbarAreHidden) {
  const std::string markup = markupOnly(page());
  for (std::string_view id : {"toolbarViewerRight", "secondaryToolbar"}) {
    SCOPED_TRACE(std::string(id));
    const auto tag = startTagWithId(markup, id);
    ASSERT_FALSE(tag.empty()) << "no single element with this id";
    const auto style = tag.find(" style=\"");
    ASSERT_NE(style, std::string_view::npos);
    const auto value = tag.substr(style + 8, tag.find('"', style + 8) - style - 8);
    EXPECT_TRUE(endsWith(value, "display: none;")) << value;
  }
  // Hiding the whole toolbar would be a fault: the left and middle groups stay.
  for (std::string_view id : {"toolbarViewerLeft", "toolbarViewerMiddle", "viewerContainer"}) {
    EXPECT_EQ(startTagWithId(markup, id).find("display: none"), std::string_view::npos) << id;
  }
}

TEST(PdfViewerPage, FetchesNothingExternal) {
  const std::string_view text = page();
  const std::string markup = markupOnly(text);
  EXPECT_EQ(markup.find("src="), std::string::npos);
  EXPECT_EQ(countOf(markup, "<link"), 0u);
  EXPECT_EQ(markup.find("stylesheet"), std::string::npos);

  const auto styles = elements(text, "style");
  ASSERT_EQ(styles.size(), 1u);
  const auto css = withoutCssComments(styles[0].content);
  EXPECT_EQ(css.find("@import"), std::string::npos);
  std::size_t references = 0;
  for (auto at = css.find("url("); at != std::string::npos; at = css.find("url(", at + 4)) {
    auto target = std::string_view(css).substr(at + 4);
    if (!target.empty() && (target.front() == '"' || target.front() == '\'')) target.remove_prefix(1);
    EXPECT_TRUE(startsWith(target, "data:")) << css.substr(at, 60);
    ++references;
  }
  EXPECT_GT(references, 10u);
}

// Each embedded image decodes to what its MIME type says, so a wrong type or bad encoding shows.
TEST(PdfViewerPage, EmbeddedImagesDecodeToTheirType) {
  const auto styles = elements(page(), "style");
  ASSERT_EQ(styles.size(), 1u);
  const std::string_view css = styles[0].content;
  struct Kind {
    std::string_view mime;
    std::string_view signature;  // found at the start of the decoded bytes (SVG: somewhere in them)
    std::size_t seen = 0;
  };
  std::vector<Kind> kinds = {{"image/svg+xml", "<svg"}, {"image/png", "\x89PNG\r\n\x1a\n"}, {"image/gif", "GIF8"}};
  for (auto at = css.find("url(\"data:"); at != std::string_view::npos; at = css.find("url(\"data:", at + 1)) {
    const auto urlStart = at + 5;
    const auto urlEnd = css.find('"', urlStart);
    const auto url = css.substr(urlStart, urlEnd - urlStart);
    const auto marker = url.find(";base64,");
    if (marker == std::string_view::npos) {
      continue;  // the style sheet's own inline SVGs
    }
    const auto mime = url.substr(5, marker - 5);
    const std::string encoded(url.substr(marker + 8));
    gsize length = 0;
    guchar* decoded = g_base64_decode(encoded.c_str(), &length);
    const std::string bytes(reinterpret_cast<const char*>(decoded), length);
    g_free(decoded);
    bool known = false;
    for (auto& kind : kinds) {
      if (kind.mime != mime) continue;
      known = true;
      ++kind.seen;
      // An SVG must hold a drawing, not be an empty stand-in.
      const bool matches = kind.mime == "image/svg+xml"
                               ? bytes.find(kind.signature) != std::string::npos && bytes.find("</svg>") != std::string::npos
                               : startsWith(bytes, kind.signature);
      EXPECT_TRUE(matches) << mime << " at offset " << at;
    }
    EXPECT_TRUE(known) << "unexpected type " << mime;
  }
  EXPECT_GT(kinds[0].seen, 0u);
  EXPECT_GT(kinds[1].seen, 0u);
}

TEST(PdfViewerPage, ScriptsCannotEndEarly) {
  const std::string_view text = page();
  const auto scripts = elements(text, "script");
  // Every "</script" is an end tag of one of the page's own script elements (and the texts').
  EXPECT_EQ(countOf(text, "</script"), scripts.size() + 1);
  EXPECT_EQ(countOf(text, "<script"), scripts.size() + 1);
  for (std::size_t i = 0; i < scripts.size(); ++i) {
    EXPECT_EQ(scripts[i].content.find("<!--"), std::string_view::npos) << "script " << i;
  }
  // The worker is a string literal: a raw "<" in it could start a tag sequence the parser sees.
  ASSERT_EQ(scripts.size(), 5u);
  EXPECT_EQ(scripts[2].content.find('<'), std::string_view::npos);
  EXPECT_EQ(countOf(text, "</style"), 1u);
}

}  // namespace
}  // namespace websurface
