// The plug-in's exports as the command-line host calls them: by name, looked up at
// run time, with arguments converted from scenario words. Every argument of the
// interface is passed in an integer register (instance handles and texts as
// pointers, numbers and booleans as 32-bit integers), so one call shape serves all.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace enginehost {

enum class Param { Instance, Text, Number };
enum class Result { None, Number, Boolean, Text, Pointer };

struct ExportShape {
    std::vector<Param> params;
    Result result = Result::None;
};

// The shape of a known export ("WebView_loadUrl"); none for an export this host has not
// heard of, whose arguments are then judged by their look.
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

// Calls `address` with up to six integer-register arguments; returns the raw result register.
std::intptr_t callExport(void* address, const std::vector<std::intptr_t>& args);

}  // namespace enginehost
