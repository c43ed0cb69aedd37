#pragma once
#include <optional>
#include <string>
#include <string_view>

// Windows-1251 is the program's text encoding; these are the only ways in and out of it.
//
// Catalogue text: how every text of the catalogue is held. A character Windows-1251 holds is its
// byte, as it always was; a character it lacks (only names and folders ever hold one) is a NUL
// byte followed by the character's UTF-8 bytes. No Windows-1251 text holds a NUL (a line file
// ends at one, a path cannot hold one), so a text of the code page is its own catalogue text,
// byte for byte; joining two catalogue texts gives the catalogue text of the joined text; and
// every text has exactly one form, so equal texts are equal bytes.
namespace catalog {

// The Unicode character that the byte stands for (0x98, unassigned, stands for U+0098).
char16_t Cp1251ToUnicode(unsigned char byte);

// The byte for a Unicode character, or nothing when the code page cannot hold it.
std::optional<unsigned char> UnicodeToCp1251(char16_t ch);

std::u16string Cp1251ToUtf16(std::string_view text);

// Nothing when any character (or a surrogate pair) has no byte in the code page.
std::optional<std::string> Utf16ToCp1251(std::u16string_view text);

// The characters of text that the code page cannot hold, each once, in order of appearance.
std::u16string UnrepresentableChars(std::u16string_view text);

// UTF-8 (such as the system's error texts) to Windows-1251; what the page lacks becomes '?'.
// Only for messages, never for catalogue data.
std::string Utf8ToCp1251Lossy(std::string_view utf8);

// True when the catalogue text holds a character beyond the code page.
bool HasEscapes(std::string_view text);

// The catalogue text of Unicode text; nothing for U+0000 or a lone surrogate.
std::optional<std::string> Utf16ToText(std::u16string_view text);
std::optional<std::string> Utf8ToText(std::string_view utf8); // also nothing for invalid UTF-8
// A catalogue text as Unicode.
std::u16string TextToUtf16(std::string_view text);
std::string TextToUtf8(std::string_view text);

// One character of a catalogue text at byte position i: its code point and its length in bytes.
struct TextChar {
    char32_t code;
    std::size_t length;
};
TextChar CharAt(std::string_view text, std::size_t i);

// The catalog and archive files' per-line rule. A line that the program writes reads back as
// the text it was written for. A line written in UTF-8 opens with this mark (U+FEFF): read as
// Windows-1251 it is "п»ї", which begins no absolute path, so the program for Windows passes
// such a line over instead of taking it for a Windows-1251 path.
inline constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";
// A text is written as its bytes when the code page holds it and those bytes read back as it;
// otherwise (a character beyond the page, or bytes that are also UTF-8 beyond the page, or that
// begin with the mark) marked and in UTF-8.
std::string StoredLine(std::string_view text);
bool NeedsMark(std::string_view text);
// A marked line: the catalogue text of the UTF-8 after the mark; nothing for any other line
// (and for a marked line whose rest is not valid UTF-8, a damaged line read as unmarked).
std::optional<std::string> MarkedReading(std::string_view line);
// An unmarked line (written by earlier versions, or on Windows) is read as UTF-8 only when it
// is valid UTF-8 holding a character beyond the code page: that reading's catalogue text, or
// nothing when the line is Windows-1251.
std::optional<std::string> Utf8Reading(std::string_view line);

// What bytes of the code page (a text without escapes, so without NUL) are as UTF-8: not UTF-8
// at all, UTF-8 of characters the page holds (plain ASCII among them), or UTF-8 holding a
// character beyond it. A path of a folder ending in '/' and a name is UTF-8 only when both are,
// and beyond the page when either is.
enum class Utf8Form : unsigned char { NotUtf8, WithinPage, BeyondPage };
Utf8Form FormAsUtf8(std::string_view bytes);

// Letter case folded for every alphabet: characters the page holds by the page's own mapping
// below (the same as Unicode's for those), others by Unicode's simple lower-case mapping.
std::string LowerText(std::string_view text);

// The code page's own case mapping: A-Z, А-Я, Ё and the other Cyrillic capitals; nothing else.
unsigned char LowerCp1251(unsigned char byte);
std::string LowerCp1251(std::string_view text);

// Letter-case-blind equality under the mapping above; a text holding a character beyond the
// page is compared by LowerText.
bool EqualsIgnoringCase(std::string_view a, std::string_view b);

} // namespace catalog
