#pragma once
#include <optional>
#include <string>
#include <string_view>

// Windows-1251 is the program's one text encoding; these are the only ways in and out of it.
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

// The code page's own case mapping: A-Z, А-Я, Ё and the other Cyrillic capitals; nothing else.
unsigned char LowerCp1251(unsigned char byte);
std::string LowerCp1251(std::string_view text);

// Letter-case-blind equality under the mapping above.
bool EqualsIgnoringCase(std::string_view a, std::string_view b);

} // namespace catalog
