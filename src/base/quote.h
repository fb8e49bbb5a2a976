// Go's strconv quoting: a text as a double-quoted literal that is safe to show
// anywhere, whatever bytes it holds.
//
// Printable code points are kept (only printable ASCII in the ASCII form);
// \a \b \f \n \r \t \v \\ and the quote get their short escapes; other
// control and non-printable code points become \xNN, \uNNNN or \UNNNNNNNN;
// each byte of invalid UTF-8 becomes \xNN.
#pragma once

#include <string>
#include <string_view>

namespace base {

enum class QuoteMode { kUnicode, kAscii };

// Appends `text` quoted with double quotes.
void AppendQuote(std::string& out, std::string_view text, QuoteMode mode = QuoteMode::kUnicode);
// Returns `text` quoted with double quotes.
std::string Quote(std::string_view text, QuoteMode mode = QuoteMode::kUnicode);
// Appends the code point quoted with single quotes; an invalid code point is
// quoted as U+FFFD.
void AppendQuoteRune(std::string& out, char32_t r, QuoteMode mode = QuoteMode::kUnicode);
// Whether `text` can be shown between back quotes unchanged: valid UTF-8, no
// control characters other than tab, no back quote, no byte order mark.
bool CanBackquote(std::string_view text);

}  // namespace base
