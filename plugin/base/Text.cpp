#include "base/Text.h"

#include <cstring>

namespace websurface {

std::string sanitizeUtf8(const char* text) { return wstringToUtf8(utf8ToWstring(std::string(text))); }

wstring utf8ToWstring(const std::string& text) {
    if (text.empty()) return {};
    int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    wstring result(static_cast<std::size_t>(length > 0 ? length : 0), u'\0');
    if (length > 0)
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), length);
    return result;
}

std::string wstringToUtf8(const wstring& text) {
    if (text.empty()) return {};
    int length =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    if (length <= 0) return {};
    std::string result(static_cast<std::size_t>(length), '\0');
    if (WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), length, nullptr,
                            nullptr) <= 0)
        return {};
    return result;
}

platform::hstring utf8ToHstring(const std::string& text) {
    wstring wide = utf8ToWstring(std::string(text.c_str()));
    if (wide.empty()) return {};
    return platform::hstring(std::u16string_view(wide));
}

std::string hstringToUtf8(const platform::hstring& text) { return platformStringToUtf8(text.get()); }

std::string platformStringToUtf8(HSTRING text) {
    if (!text) return {};
    UINT32 length = 0;
    const char16_t* chars = WindowsGetStringRawBuffer(text, &length);
    std::u16string_view view(chars, length);
    auto nul = view.find(u'\0');
    if (nul != std::u16string_view::npos) view = view.substr(0, nul);
    return wstringToUtf8(wstring(view));
}

std::string pageTextToUtf8(const platform::hstring& text) {
    wstring whole(text.view());
    for (char16_t& c : whole)
        if (c == u'\0') c = u'\uFFFD';
    return wstringToUtf8(whole);
}

std::string printableText(std::u16string_view text) {
    static const char16_t digits[] = u"0123456789ABCDEF";
    wstring shown;
    for (char16_t c : text) {
        if (c < 0x20 || c == 0x7F)
            shown += {u'%', digits[c >> 4], digits[c & 0xF]};
        else
            shown += c;
    }
    return wstringToUtf8(shown);
}

std::string replaceAll(std::string subject, const std::string& search, const std::string& replacement) {
    std::size_t position = 0;
    while ((position = subject.find(search, position)) != std::string::npos) {
        subject.replace(position, search.size(), replacement);
        position += replacement.size();
    }
    return subject;
}

std::vector<std::string> splitString(const std::string& text, const std::string& delimiter) {
    std::vector<std::string> pieces;
    std::size_t position = 0;
    while (true) {
        std::size_t occurrence = text.find(delimiter, position);
        if (occurrence == std::string::npos) occurrence = text.size();
        if (occurrence > position) pieces.push_back(text.substr(position, occurrence - position));
        position = occurrence + delimiter.size();
        if (occurrence >= text.size() || position >= text.size()) break;
    }
    return pieces;
}

std::string boolToString(bool b) { return b ? "true" : "false"; }

}  // namespace websurface
