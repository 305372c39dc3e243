// Header texts of a mail that may hold characters beyond ASCII, written as
// MIME encoded-words (=?UTF-8?B?...?=) so that every mail program shows them
// as they were meant.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vtx::engine {

// A line of a header that carries encoded-words holds at most this many
// characters (the field name included), and one encoded-word at most
// kMaxEncodedWord.
inline constexpr size_t kMaxEncodedLine = 76;
inline constexpr size_t kMaxEncodedWord = 75;

// The value of an unstructured header (Subject, X-Mailer) or a display name.
// Plain ASCII text stays as it is.  Text holding a byte above 0x7F, a control
// character other than TAB, or "=?" (which a reader would take for the start
// of an encoded-word) becomes one or more encoded-words of whole UTF-8
// characters, separated by CR LF and a space, so that no line exceeds
// kMaxEncodedLine; `used` is the number of characters before the value on
// its first line ("Subject: " is 9).  The text must hold no CR or LF.
std::string EncodeHeaderText(std::string_view utf8, size_t used);

// A mailbox header value: display name (encoded as above) and "<address>".
// The address moves to a line of its own when it would make the last line
// of encoded-words too long.
std::string EncodeMailbox(std::string_view display_utf8, std::string_view address, size_t used);

}  // namespace vtx::engine
