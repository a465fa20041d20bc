// Logging, text conversion and the way onto the UI thread, shared by the whole plug-in.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/async.h"
#include "platform/base.h"

namespace websurface {

// UTF-16 text at the platform's boundary.
using wstring = std::u16string;

void logInfo(std::string message);
void logWarning(std::string message);
void logError(std::string message);

// The text up to its first NUL, with every ill-formed UTF-8 sequence replaced by U+FFFD.
std::string sanitizeUtf8(const char* text);
wstring utf8ToWstring(const std::string& text);
std::string wstringToUtf8(const wstring& text);
platform::hstring utf8ToHstring(const std::string& text);
std::string hstringToUtf8(const platform::hstring& text);
std::string platformStringToUtf8(HSTRING text);

// The text in UTF-8 for a log line, its control characters (a NUL would end the line, a
// line break would start another) written as %XX.
std::string printableText(std::u16string_view text);

std::string replaceAll(std::string subject, const std::string& search, const std::string& replacement);
std::vector<std::string> splitString(const std::string& text, const std::string& delimiter);
std::string boolToString(bool b);

// Posts the handler to the UI thread at normal priority; raises the platform error when
// the main view or its dispatcher cannot be reached.
Windows::Foundation::IAsyncAction runOnUiThread(std::function<void()> handler);

}  // namespace websurface
