// The plug-in's exports as the command-line host calls them: by name, looked up at
// run time, with arguments converted from scenario words, each called through its own
// declared type (the table is generated from the plug-in's public header).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace enginehost {

// A parameter: a web view's handle (written as its id), a text, a 32-bit number (or
// true/false), or another pointer (written as its address in decimal).
enum class Param { Instance, Text, Number, Pointer };
enum class Result { None, Number, Boolean, Text, Pointer };

// One argument, in the member its parameter's kind reads.
struct Argument {
    void* pointer = nullptr;  // Instance and Pointer
    const char* text = nullptr;
    std::int32_t number = 0;
};

// What an export returned, in the member its result's kind names.
struct Returned {
    std::int32_t number = 0;
    bool boolean = false;
    char* text = nullptr;
    void* pointer = nullptr;
};

struct ExportShape {
    std::vector<Param> params;
    Result result = Result::None;
    // Calls the export found at `address` as declared, with one argument per parameter.
    Returned (*call)(void* address, const std::vector<Argument>& args) = nullptr;
};

// The shape of an export a scenario can call ("WebView_loadUrl"); none for an export the
// header does not declare or whose parameters a scenario cannot write (callbacks).
std::optional<ExportShape> knownShape(std::string_view exportName);

// One scenario word: its text and whether it was written in quotes.
struct Word {
    std::string text;
    bool quoted = false;
};

// Splits a scenario line into words: bare words end at blanks; quoted words take the
// escapes \" \\ \n \t \r and \uXXXX (surrogate pairs joined). Raises std::invalid_argument.
std::vector<Word> splitWords(std::string_view line);

// A field of an output line with tabs, line feeds and backslashes escaped.
std::string escapeField(std::string_view text);

}  // namespace enginehost
