// Small PDF documents made for the tests, byte for byte.
#pragma once

#include <string>
#include <vector>

namespace e2e {

// A document of the objects (numbered from 1; the first is the catalogue) with a
// cross-reference table; `trailer` adds entries to the trailer dictionary.
std::string pdfOf(const std::vector<std::string>& objects, const std::string& trailer = "");

// A one-page document of 200 x 100 points filled with one colour (components 0 to 1).
std::string colouredPdf(const char* rgb);
// A document of such pages, one for each colour, in order.
std::string colouredPagesPdf(const std::vector<const char*>& rgbs);

// A one-page document of 220 x 140 points that shows two Hanja, U+6F22 and U+5B57, from a
// CID-keyed font of the Adobe-Korea1 collection through the character map UniKS-UCS2-H, with
// no ToUnicode map (so the viewer also needs Adobe-Korea1-UCS2). The embedded font draws the
// first one's glyph (CID 7640) as a square over x 20..100, y 20..100 and the second one's
// (CID 6489) as a bar over x 120..150, y 20..100 (points, origin bottom left); every other
// glyph is empty. So both shapes show exactly when both character maps were read.
std::string hanjaPdf();

// A document encrypted with a user password that no password opens: the viewer asks for one.
std::string lockedPdf();

}  // namespace e2e
