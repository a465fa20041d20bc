// Text conversion between UTF-8, the platform's UTF-16 strings and log lines.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/base.h"

namespace websurface {

// UTF-16 text at the platform's boundary.
using wstring = std::u16string;

// The text up to its first NUL, with every ill-formed UTF-8 sequence replaced by U+FFFD.
std::string sanitizeUtf8(const char* text);
wstring utf8ToWstring(const std::string& text);
std::string wstringToUtf8(const wstring& text);
platform::hstring utf8ToHstring(const std::string& text);
std::string hstringToUtf8(const platform::hstring& text);
std::string platformStringToUtf8(HSTRING text);
// Text from a page (a message, a script's result) whole: every NUL and every unpaired
// surrogate becomes U+FFFD, so nothing after them is lost on the way to the engine.
std::string pageTextToUtf8(const platform::hstring& text);

// The text in UTF-8 for a log line, its control characters (a NUL would end the line, a
// line break would start another) written as %XX.
std::string printableText(std::u16string_view text);

std::string replaceAll(std::string subject, const std::string& search, const std::string& replacement);
std::vector<std::string> splitString(const std::string& text, const std::string& delimiter);
std::string boolToString(bool b);

}  // namespace websurface
