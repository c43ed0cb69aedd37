#pragma once

namespace catalog {

// Unicode's simple case mappings (one character to one character); a character without one
// stays as it is.
char32_t UnicodeLower(char32_t ch);
char32_t UnicodeUpper(char32_t ch);

} // namespace catalog
