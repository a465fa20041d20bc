// The command-line host's scenario reader: a line splits into words or is refused with
// a reason; words written back quoted read again as the same words; output fields hold
// no tab or line break of their own.
#include <stdexcept>

#include "exports.h"
#include "harness.h"

using enginehost::Word;

namespace {

std::string quoted(const std::string& text) {
    std::string r = "\"";
    for (char c : text) {
        switch (c) {
        case '"': r += "\\\""; break;
        case '\\': r += "\\\\"; break;
        case '\n': r += "\\n"; break;
        case '\r': r += "\\r"; break;
        case '\t': r += "\\t"; break;
        default: r += c;
        }
    }
    return r + "\"";
}

std::string unescapeField(const std::string& field) {
    std::string r;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] != '\\') {
            r += field[i];
            continue;
        }
        FUZZ_CHECK(i + 1 < field.size(), fuzz::show(field));
        char e = field[++i];
        r += e == 't' ? '\t' : e == 'n' ? '\n' : e;
    }
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string line(reinterpret_cast<const char*>(data), size);
    std::vector<Word> words;
    try {
        words = enginehost::splitWords(line);
    } catch (const std::invalid_argument& e) {
        FUZZ_CHECK(*e.what() != '\0', fuzz::show(line));
        return 0;
    }
    std::string again;
    for (const auto& w : words) {
        if (!w.quoted) {
            FUZZ_CHECK(!w.text.empty() && w.text[0] != '"', fuzz::show(line));
            FUZZ_CHECK(w.text.find_first_of(" \t\r\n") == std::string::npos, fuzz::show(line));
        }
        again += quoted(w.text) + " ";
    }
    std::vector<Word> read = enginehost::splitWords(again);
    FUZZ_CHECK(read.size() == words.size(), fuzz::show(line) + " written as " + fuzz::show(again));
    for (std::size_t i = 0; i < read.size(); ++i)
        FUZZ_CHECK(read[i].quoted && read[i].text == words[i].text, fuzz::show(line) + " written as " + fuzz::show(again));

    std::string field = enginehost::escapeField(line);
    FUZZ_CHECK(field.find_first_of("\t\n") == std::string::npos, fuzz::show(line));
    FUZZ_CHECK(unescapeField(field) == line, fuzz::show(line));
    return 0;
}
