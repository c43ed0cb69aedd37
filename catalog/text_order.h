#pragma once
#include <string_view>

namespace catalog {

// Name order of sorting: character by character, each character the code page holds by its
// unsigned Windows-1251 byte, every other character after all of those by its code point; the
// shorter of two names that begin alike first; <0, 0 or >0. For names of the code page alone
// this is their byte order.
int CompareNames(std::string_view a, std::string_view b);

// The sort comparison with its direction: data when name a sorts after name b, -data when it
// sorts before, 0 when they are equal. A negative result puts a first, so data -1 sorts
// descending and 1 ascending.
int CompareCaptions(std::string_view a, std::string_view b, int data);

// The order in which a folder's entries are taken: letter case ignored (capitals compared as
// Unicode characters, as the file systems of the original platform list them; characters
// beyond the code page by Unicode's own capitals); names equal but for case in name order, so
// the result never depends on the disk's own order.
bool ListingLess(std::string_view a, std::string_view b);

} // namespace catalog
