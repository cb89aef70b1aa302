// The one escaping grammar of attrctl, for value names, text values, client
// names and paths, in every output and message; `set` and `restore` take it
// back, so that what attrctl prints recreates the value exactly.
//
//   \\  a backslash        \t \n \r  tab, line feed, carriage return
//   \xNN  the character U+00NN for NN 00 to 7f (control characters, and the
//         separators below); in a path, the byte NN (any NN)
//   \uNNNN  the UTF-16 unit NNNN: C1 controls (U+0080 to U+009F) and
//           surrogates that are not part of a pair
//
// Printed: a backslash, every control character (C0, DEL, C1) and every
// unpaired surrogate are escaped; in a name also "=" and a leading "#", in a
// text value a leading "@", so that NAME=TYPE:VALUE and the lines of a dump
// read back unchanged. Everything else is printed as its UTF-8.
//
// Names and texts are kept as WTF-8 inside attrctl: UTF-8 in which an
// unpaired surrogate is encoded like any other unit, so that every UTF-16
// text the library hands out survives the trip through a std::string.
#pragma once

#include <attrclient/attrclient.hpp>

#include <string>
#include <string_view>

namespace attrctl {

// UTF-16 to WTF-8 and back; lossless both ways.
std::string ToWtf8(attrclient::text_view utf16);
std::string ToWtf8(IAttrString* string);
attrclient::text FromWtf8(std::string_view wtf8);
// The code point at `*at` (a surrogate pair joined, an unpaired surrogate as
// it stands), moving `*at` past it.
char32_t NextCodePoint(attrclient::text_view utf16, std::size_t* at);

enum class EscapeRole {
    Text,  // a value or a message's quoted text
    Name,  // a value name: "=" and a leading "#" escaped too
    Value, // a text value after "text:": a leading "@" escaped too
};

// A WTF-8 text as attrctl prints it.
std::string Escaped(std::string_view wtf8, EscapeRole role = EscapeRole::Text);

// A path (bytes) as attrctl prints it: bytes that are not UTF-8 as \xNN.
std::string EscapedPath(std::string_view bytes);

// An escaped text of the command line or a dump back to WTF-8. Throws
// UsageError naming `what` for an unknown escape, raw bytes that are not
// UTF-8, or U+0000 (no text of the library can hold it).
std::string Unescaped(std::string_view escaped, std::string_view what);

// An escaped path back to its bytes; throws UsageError as above.
std::string UnescapedPath(std::string_view escaped, std::string_view what);

// Whether raw bytes are UTF-8 (no overlong forms, no surrogates).
bool IsUtf8(std::string_view bytes);

}  // namespace attrctl
