#include "catalog/text_order.h"

#include "catalog/codec.h"
#include "catalog/unicode_case.h"

#include <array>

namespace catalog {
namespace {

std::array<char16_t, 256> MakeUpperUnicode()
{
    std::array<unsigned char, 256> upper{};
    for (int b = 0; b < 256; ++b) upper[b] = static_cast<unsigned char>(b);
    for (int b = 0; b < 256; ++b) {
        const unsigned char lower = LowerCp1251(static_cast<unsigned char>(b));
        if (lower != b) upper[lower] = static_cast<unsigned char>(b);
    }
    std::array<char16_t, 256> out{};
    for (int b = 0; b < 256; ++b) out[b] = Cp1251ToUnicode(upper[b]);
    return out;
}

const std::array<char16_t, 256>& UpperUnicode()
{
    static const auto table = MakeUpperUnicode();
    return table;
}

} // namespace

int CompareNames(std::string_view a, std::string_view b)
{
    const std::size_t n = a.size() < b.size() ? a.size() : b.size();
    for (std::size_t i = 0; i < n; ++i) {
        const auto x = static_cast<unsigned char>(a[i]);
        const auto y = static_cast<unsigned char>(b[i]);
        if (x != y) {
            // Both names are alike up to here, so both stand at the start of a character or
            // both inside one escape. An escape (its NUL) starts a character beyond the page,
            // which sorts after every byte: taking one from each byte turns NUL into the
            // greatest and keeps the order of all others (inside escapes, UTF-8 bytes keep code
            // point order), with no branch more than before.
            return static_cast<unsigned char>(x - 1) < static_cast<unsigned char>(y - 1) ? -1 : 1;
        }
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

int CompareCaptions(std::string_view a, std::string_view b, int data)
{
    const int order = CompareNames(a, b);
    return order > 0 ? data : order < 0 ? -data : 0;
}

bool ListingLess(std::string_view a, std::string_view b)
{
    const auto& up = UpperUnicode();
    if (HasEscapes(a) || HasEscapes(b)) {
        std::size_t i = 0, j = 0;
        while (i < a.size() && j < b.size()) {
            const TextChar x = CharAt(a, i), y = CharAt(b, j);
            const char32_t ux = x.length == 1 ? up[static_cast<unsigned char>(a[i])] : UnicodeUpper(x.code);
            const char32_t uy = y.length == 1 ? up[static_cast<unsigned char>(b[j])] : UnicodeUpper(y.code);
            if (ux != uy) return ux < uy;
            i += x.length;
            j += y.length;
        }
        if ((i < a.size()) != (j < b.size())) return j < b.size();
        return CompareNames(a, b) < 0;
    }
    const std::size_t n = a.size() < b.size() ? a.size() : b.size();
    for (std::size_t i = 0; i < n; ++i) {
        const char16_t x = up[static_cast<unsigned char>(a[i])];
        const char16_t y = up[static_cast<unsigned char>(b[i])];
        if (x != y) return x < y;
    }
    if (a.size() != b.size()) return a.size() < b.size();
    return CompareNames(a, b) < 0;
}

} // namespace catalog
