/*
 * Builds small PDF files byte by byte for the end-to-end tests. Big-endian writers feed the
 * builders of a CFF font: charstring numbers, fixed-length dictionary integers and INDEX
 * structures. These are joined into a CID-keyed font whose offsets are worked out from section
 * sizes before the final bytes are put together. pdfOf numbers the given objects from 1, records
 * each one's byte offset and writes the cross-reference table and trailer, and every public
 * fixture goes through it.
 */
#include "pdf_fixtures.h"

#include <cstdint>
#include <cstdio>

namespace e2e {

namespace {

using Bytes = std::string;

// Writes the high byte first and keeps only the low 16 bits, so 7640 becomes 0x1D 0xD8.
void put16(Bytes& out, unsigned value) {
    out += static_cast<char>((value >> 8) & 0xFF);
    out += static_cast<char>(value & 0xFF);
}

void put32(Bytes& out, std::uint32_t value) {
    put16(out, value >> 16);
    put16(out, value & 0xFFFF);
}

// A Type 2 charstring number.
Bytes number(int v) {
    Bytes out;
    // Values in -107..107 take one byte, v + 139, so 0 is 139 and 107 is 246. Others take byte 28
    // and a 16-bit two's-complement value, so -800 is 28, 0xFC, 0xE0.
    if (v >= -107 && v <= 107) {
        out += static_cast<char>(v + 139);
    } else {
        out += static_cast<char>(28);
        put16(out, static_cast<unsigned>(v) & 0xFFFF);
    }
    return out;
}

// A dictionary integer of fixed length, so offsets can be filled in after the layout.
Bytes fixedInt(std::uint32_t v) {
    // Always five bytes whatever v is, so a dictionary measured with zero offsets has the same
    // length once the real offsets go in.
    Bytes out(1, static_cast<char>(29));
    put32(out, v);
    return out;
}

// An empty INDEX is only its two-byte zero count. Otherwise the offsets run from 1, each the
// previous plus the item's size, so {"Adobe","Korea1","HanjaTest-FD"} gives 1, 6, 12, 24.
Bytes index(const std::vector<Bytes>& items) {
    Bytes out;
    put16(out, static_cast<unsigned>(items.size()));
    if (items.empty()) return out;
    out += static_cast<char>(4);  // offset size
    std::uint32_t offset = 1;
    put32(out, offset);
    for (const auto& item : items) put32(out, offset += static_cast<std::uint32_t>(item.size()));
    for (const auto& item : items) out += item;
    return out;
}

Bytes op(int code) { return Bytes(1, static_cast<char>(code)); }
// Two-byte operators are the escape byte 12 followed by their code.
Bytes op2(int code) { return Bytes{static_cast<char>(12), static_cast<char>(code)}; }

// A closed outline from (x, y) through the relative points, then endchar.
Bytes outline(int x, int y, const std::vector<int>& deltas) {
    // The deltas are rlineto pairs, so the square from (100,0) passes (900,0), (900,800) and
    // (100,800), and endchar closes the path.
    Bytes out = number(x) + number(y) + op(21);  // rmoveto
    for (int d : deltas) out += number(d);
    return out + op(5) + op(14);  // rlineto, endchar
}

// A CID-keyed CFF font (Adobe-Korea1-2) with glyphs for CIDs 7640 (square) and 6489 (bar).
Bytes hanjaFont() {
    // Glyph 0 is .notdef, glyph 1 the square and glyph 2 the bar, in the order the charset lists
    // CIDs.
    const std::vector<Bytes> glyphs = {
        op(14),                                                  // .notdef: nothing
        outline(100, 0, {800, 0, 0, 800, -800, 0}),              // square, 1000-unit cell
        outline(100, 0, {300, 0, 0, 800, -300, 0}),             // bar
    };
    const unsigned cids[] = {7640, 6489};
    // Strings 391.. are our own: Registry, Ordering, the font dictionary's name.
    const Bytes strings = index({"Adobe", "Korea1", "HanjaTest-FD"});
    const Bytes privateDict = number(0) + op(21);  // nominalWidthX 0

    // Charset format 0 is the format byte, then one CID per glyph after .notdef, in glyph order.
    Bytes charset(1, '\0');
    for (unsigned cid : cids) put16(charset, cid);
    // FDSelect format 0 is the format byte, then one font-dictionary index per glyph. All are 0,
    // so every glyph uses the single entry of the FDArray.
    const Bytes fdSelect = Bytes(1, '\0') + Bytes(glyphs.size(), '\0');
    const Bytes charStrings = index(glyphs);

    auto topDict = [&](std::uint32_t charsetAt, std::uint32_t charStringsAt, std::uint32_t fdArrayAt,
                       std::uint32_t fdSelectAt) {
        return number(391) + number(392) + number(2) + op2(30) +  // ROS
               fixedInt(8720) + op2(34) +                          // CIDCount
               fixedInt(charsetAt) + op(15) + fixedInt(charStringsAt) + op(17) + fixedInt(fdArrayAt) + op2(36) +
               fixedInt(fdSelectAt) + op2(37);
    };
    // Private takes its size and offset as fixedInt, so fontDict(0) measured at the FDArray step
    // is as long as the final one.
    auto fontDict = [&](std::uint32_t privateAt) {
        return number(393) + op2(38) + fixedInt(static_cast<std::uint32_t>(privateDict.size())) + fixedInt(privateAt) +
               op(18);
    };
    // Version 1.0, a four-byte header and four-byte offsets.
    const Bytes header{1, 0, 4, 4};
    const Bytes names = index({"HanjaTest"});
    // The top dictionary's length does not depend on the offsets in it.
    const std::size_t start = header.size() + names.size() + index({topDict(0, 0, 0, 0)}).size() + strings.size() +
                              index({}).size();
    // Each offset adds the size of the section before it, in the order the return joins them.
    const auto charsetAt = static_cast<std::uint32_t>(start);
    const auto fdSelectAt = static_cast<std::uint32_t>(charsetAt + charset.size());
    const auto charStringsAt = static_cast<std::uint32_t>(fdSelectAt + fdSelect.size());
    const auto fdArrayAt = static_cast<std::uint32_t>(charStringsAt + charStrings.size());
    const auto privateAt = static_cast<std::uint32_t>(fdArrayAt + index({fontDict(0)}).size());
    return header + names + index({topDict(charsetAt, charStringsAt, fdArrayAt, fdSelectAt)}) + strings + index({}) +
           charset + fdSelect + charStrings + index({fontDict(privateAt)}) + privateDict;
}

std::string stream(const std::string& dictionary, const std::string& data) {
    // /Length counts only the data, not the newlines around it.
    return "<< " + dictionary + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

}  // namespace

std::string pdfOf(const std::vector<std::string>& objects, const std::string& trailer) {
    std::string pdf = "%PDF-1.4\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        // The offset is taken before the "N 0 obj" header, which is where a cross-reference entry
        // must point.
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    std::size_t xref = pdf.size();
    // Entry 0 is the free head with generation 65535, so /Size is one more than the object count.
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (std::size_t offset : offsets) {
        char line[32];
        // Each entry is 10 + 1 + 5 + 1 + 1 + 2 = 20 bytes, the fixed width a reader expects.
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
        pdf += line;
    }
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R " + trailer + ">>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

std::string colouredPdf(const char* rgb) { return colouredPagesPdf({rgb}); }

std::string colouredPagesPdf(const std::vector<const char*>& rgbs) {
    // Objects 1 and 2, then a page and its contents for each colour.
    std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>", ""};
    std::string kids;
    for (const char* rgb : rgbs) {
        // The first colour makes its page object 3 and its contents object 4, the next makes
        // objects 5 and 6, and so on.
        const std::size_t page = objects.size() + 1;
        kids += std::to_string(page) + " 0 R ";
        objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /Contents " + std::to_string(page + 1) +
                          " 0 R /Resources << >> >>");
        objects.push_back(stream("", std::string(rgb) + " rg 0 0 200 100 re f"));
    }
    // Object 2 is filled in last, once every page's reference is known.
    objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(rgbs.size()) + " >>";
    return pdfOf(objects);
}

std::string hanjaPdf() {
    // At 100 Tf the 1000-unit glyphs scale by 0.1 from x 10, y 20. The square spans x 20..100, and
    // after the 1000-unit DW advance of 100 points the bar spans x 120..150.
    return pdfOf({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 220 140] /Contents 4 0 R"
        " /Resources << /Font << /F1 5 0 R >> >> >>",
        // U+6F22 U+5B57 in the encoding's two-byte codes.
        stream("", "BT /F1 100 Tf 10 20 Td <6F225B57> Tj ET"),
        "<< /Type /Font /Subtype /Type0 /BaseFont /HanjaTest /Encoding /UniKS-UCS2-H /DescendantFonts [6 0 R] >>",
        "<< /Type /Font /Subtype /CIDFontType0 /BaseFont /HanjaTest"
        " /CIDSystemInfo << /Registry (Adobe) /Ordering (Korea1) /Supplement 2 >> /FontDescriptor 7 0 R /DW 1000 >>",
        "<< /Type /FontDescriptor /FontName /HanjaTest /Flags 4 /FontBBox [0 0 1000 1000] /ItalicAngle 0"
        " /Ascent 1000 /Descent 0 /CapHeight 1000 /StemV 80 /FontFile3 8 0 R >>",
        stream("/Subtype /CIDFontType0C", hanjaFont()),
    });
}

std::string lockedPdf() {
    // The standard security handler, revision 2. The user entry matches no password (not
    // even the empty one), which is all a viewer checks before it asks for a password.
    const std::string filler(64, 'A');
    // Object 4 is reachable only through the trailer's /Encrypt. The page has no contents, so
    // nothing needs decrypting before the prompt.
    return pdfOf(
        {
            "<< /Type /Catalog /Pages 2 0 R >>",
            "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] >>",
            "<< /Filter /Standard /V 1 /R 2 /P -4 /O <" + filler + "> /U <" + filler + "> >>",
        },
        "/Encrypt 4 0 R /ID [<00112233445566778899AABBCCDDEEFF> <00112233445566778899AABBCCDDEEFF>] ");
}

}  // namespace e2e
