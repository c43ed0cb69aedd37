// Measures the two ways names beyond Windows-1251 could be held, on a million names of a
// Windows-1251 catalogue (Russian words, Latin, digits), to decide between them:
//   kept:  Windows-1251 bytes as always, a character the page lacks escaped (catalog/codec.h);
//   utf8:  UTF-8 inside, Windows-1251 only where the files are read and written.
// For each: memory of the names (std::string with its heap block), a quick search pass (fold
// case, find a piece), a sort in the Windows-1251 name order, and the conversion each needs at
// the catalog file's edge. Prints one table; medians of 5 runs.
//   text_forms [N]
#include "catalog/codec.h"
#include "catalog/text_order.h"
#include "catalog/unicode_case.h"

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point since) { return std::chrono::duration<double, std::milli>(Clock::now() - since).count(); }

template <class F>
double Median(F&& f)
{
    std::vector<double> t;
    for (int i = 0; i < 5; ++i) {
        const auto start = Clock::now();
        f();
        t.push_back(Ms(start));
    }
    std::sort(t.begin(), t.end());
    return t[2];
}

std::size_t HeapInUse() { return mallinfo2().uordblks; }

// Names such as "Отчёт за 2024 год 0000123.doc" or "photo_0000123.jpg", half Cyrillic.
std::vector<std::string> MakeNames(std::size_t n)
{
    const std::u16string words[] = {u"Отчёт", u"фото", u"Музыка", u"договор", u"Ёлка", u"письмо", u"photo", u"track"};
    std::vector<std::string> names;
    names.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        std::u16string name = words[i % 8] + u" " + words[(i / 8) % 8];
        for (char c : std::to_string(i)) name += static_cast<char16_t>(c);
        name += i % 3 ? u".doc" : u".jpg";
        names.push_back(catalog::Utf16ToText(name).value());
    }
    return names;
}

// One character of UTF-8 (valid, as made by TextToUtf8) and its length.
char32_t Decode(const std::string& s, std::size_t& k)
{
    const auto c = static_cast<unsigned char>(s[k]);
    if (c < 0x80) return s[k++];
    const std::size_t len = c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    char32_t cp = c & (0x3F >> (len - 1));
    for (std::size_t m = 1; m < len; ++m) cp = (cp << 6) | (static_cast<unsigned char>(s[k + m]) & 0x3F);
    k += len;
    return cp;
}

void Encode(std::string& out, char32_t cp)
{
    if (cp < 0x80) out += static_cast<char>(cp);
    else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// UTF-8 lower-cased in one pass, as a UTF-8 search would.
std::string LowerUtf8(const std::string& s)
{
    std::string out;
    out.reserve(s.size());
    for (std::size_t k = 0; k < s.size();) Encode(out, catalog::UnicodeLower(Decode(s, k)));
    return out;
}

// The Windows-1251 order over UTF-8 text: each character's page byte, others after them.
int CompareUtf8InPageOrder(const std::string& a, const std::string& b)
{
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (a[i] == b[j] && static_cast<unsigned char>(a[i]) < 0x80) {
            ++i;
            ++j;
            continue;
        }
        auto key = [](char32_t cp) -> unsigned {
            const auto byte = cp < 0x10000 ? catalog::UnicodeToCp1251(static_cast<char16_t>(cp)) : std::nullopt;
            return byte ? *byte : 0x100 + cp;
        };
        const unsigned x = key(Decode(a, i)), y = key(Decode(b, j));
        if (x != y) return x < y ? -1 : 1;
    }
    return (i < a.size()) - (j < b.size());
}

// The search and the order as they were before names beyond the page, to measure what the
// escape tests cost a Windows-1251 catalogue, side by side in one process.
bool ContainsBefore(std::string_view text, std::string_view needle, const unsigned char* low)
{
    if (needle.size() > text.size()) return false;
    const auto first = static_cast<unsigned char>(needle[0]);
    const std::size_t last = text.size() - needle.size();
    for (std::size_t i = 0; i <= last; ++i) {
        if (low[static_cast<unsigned char>(text[i])] != first) continue;
        std::size_t k = 1;
        while (k < needle.size() && low[static_cast<unsigned char>(text[i + k])] == static_cast<unsigned char>(needle[k])) ++k;
        if (k == needle.size()) return true;
    }
    return false;
}

// As the program searches now: a flag kept with each row says whether its name holds an escape.
bool ContainsNow(std::string_view text, bool escaped, std::string_view needle, const unsigned char* low)
{
    if (escaped) return catalog::LowerText(text).find(needle) != std::string::npos;
    return ContainsBefore(text, needle, low);
}

[[gnu::noinline]] int CompareBefore(std::string_view a, std::string_view b)
{
    const std::size_t n = a.size() < b.size() ? a.size() : b.size();
    for (std::size_t i = 0; i < n; ++i) {
        const auto x = static_cast<unsigned char>(a[i]);
        const auto y = static_cast<unsigned char>(b[i]);
        if (x != y) return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

void BeforeAndNow(const std::vector<std::string>& kept)
{
    unsigned char low[256];
    for (int b = 0; b < 256; ++b) low[b] = catalog::LowerCp1251(static_cast<unsigned char>(b));
    const std::string needle = catalog::LowerText(catalog::Utf16ToText(u"ёлка").value());
    std::size_t hitsBefore = 0, hitsNow = 0;
    std::vector<char> escapedName(kept.size());
    for (std::size_t r = 0; r < kept.size(); ++r) escapedName[r] = catalog::HasEscapes(kept[r]);
    std::vector<double> before, now;
    for (int round = 0; round < 9; ++round) {
        auto start = Clock::now();
        hitsBefore = 0;
        for (const std::string& s : kept) hitsBefore += ContainsBefore(s, needle, low);
        before.push_back(Ms(start));
        start = Clock::now();
        hitsNow = 0;
        for (std::size_t r = 0; r < kept.size(); ++r) hitsNow += ContainsNow(kept[r], escapedName[r], needle, low);
        now.push_back(Ms(start));
    }
    std::sort(before.begin(), before.end());
    std::sort(now.begin(), now.end());
    std::vector<std::size_t> order(kept.size());
    std::vector<double> sortBefore, sortNow;
    for (int round = 0; round < 3; ++round) {
        std::iota(order.begin(), order.end(), 0);
        auto start = Clock::now();
        std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return CompareBefore(kept[a], kept[b]) < 0; });
        sortBefore.push_back(Ms(start));
        std::iota(order.begin(), order.end(), 0);
        start = Clock::now();
        std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return catalog::CompareNames(kept[a], kept[b]) < 0; });
        sortNow.push_back(Ms(start));
    }
    std::sort(sortBefore.begin(), sortBefore.end());
    std::sort(sortNow.begin(), sortNow.end());
    std::printf("\nWindows-1251 names, before and with the escape tests (hits %zu / %zu):\n", hitsBefore, hitsNow);
    std::printf("| | before | now |\n|---|--:|--:|\n");
    std::printf("| search pass (fold on the fly, as the program does) | %.1f ms | %.1f ms |\n", before[4], now[4]);
    std::printf("| sort in name order | %.0f ms | %.0f ms |\n", sortBefore[1], sortNow[1]);
}

} // namespace

int main(int argc, char* argv[])
{
    const std::size_t n = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1000000;
    const std::size_t before = HeapInUse();
    std::vector<std::string> kept = MakeNames(n);
    const std::size_t keptHeap = HeapInUse() - before;
    std::vector<std::string> utf8;
    utf8.reserve(n);
    const std::size_t before2 = HeapInUse();
    for (const std::string& s : kept) utf8.push_back(catalog::TextToUtf8(s));
    const std::size_t utf8Heap = HeapInUse() - before2;

    const std::string needle = catalog::LowerText(catalog::Utf16ToText(u"ЁЛКА ФОТО").value());
    const std::string needleUtf8 = catalog::TextToUtf8(needle);
    std::size_t hitsKept = 0, hitsUtf8 = 0;
    const double searchKept = Median([&] {
        hitsKept = 0;
        for (const std::string& s : kept) hitsKept += catalog::LowerText(s).find(needle) != std::string::npos;
    });
    const double searchUtf8 = Median([&] {
        hitsUtf8 = 0;
        for (const std::string& s : utf8) {
            hitsUtf8 += LowerUtf8(s).find(needleUtf8) != std::string::npos;
        }
    });

    std::vector<std::size_t> order(n);
    const double sortKept = Median([&] {
        std::iota(order.begin(), order.end(), 0);
        std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return catalog::CompareNames(kept[a], kept[b]) < 0; });
    });
    const double sortUtf8 = Median([&] {
        std::iota(order.begin(), order.end(), 0);
        std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return CompareUtf8InPageOrder(utf8[a], utf8[b]) < 0; });
    });

    std::size_t sink = 0;
    const double edgeKept = Median([&] {
        for (const std::string& s : kept) sink += catalog::StoredLine(s).size();
    });
    const double edgeUtf8 = Median([&] {
        for (const std::string& s : utf8) {
            const auto text = catalog::Utf8ToText(s).value();
            sink += catalog::StoredLine(text).size();
        }
    });

    std::printf("%zu names (hits %zu / %zu, %zu)\n", n, hitsKept, hitsUtf8, sink % 10);
    std::printf("| | Windows-1251 kept, escapes | UTF-8 inside |\n|---|--:|--:|\n");
    std::printf("| names in memory | %.1f MB (%.0f B/name) | %.1f MB (%.0f B/name) |\n", keptHeap / 1048576.0,
                double(keptHeap) / n, utf8Heap / 1048576.0, double(utf8Heap) / n);
    std::printf("| search pass, fold case and find | %.1f ms | %.1f ms |\n", searchKept, searchUtf8);
    std::printf("| sort in name order | %.0f ms | %.0f ms |\n", sortKept, sortUtf8);
    std::printf("| catalog file lines out | %.1f ms | %.1f ms |\n", edgeKept, edgeUtf8);
    BeforeAndNow(kept);
    return 0;
}
