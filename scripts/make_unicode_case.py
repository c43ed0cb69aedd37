#!/usr/bin/env python3
"""Writes catalog/unicode_case.cpp: the simple (one character to one character) lower- and
upper-case mappings of Unicode, for names that hold characters beyond Windows-1251.

A fixed table rather than the C library's locale keeps search and listing order the same on
every system. Run again only to move to a newer Unicode version:
    python3 scripts/make_unicode_case.py > catalog/unicode_case.cpp
"""
import sys
import unicodedata


def pairs(convert):
    out = []
    for cp in range(0x110000):
        if 0xD800 <= cp < 0xE000:
            continue
        ch = chr(cp)
        mapped = convert(ch)
        if len(mapped) == 1 and mapped != ch:
            out.append((cp, ord(mapped)))
    return out


def table(name, items):
    lines = [f"const CasePair {name}[] = {{"]
    row = []
    for a, b in items:
        row.append(f"{{0x{a:X}, 0x{b:X}}}")
        if len(row) == 6:
            lines.append("    " + ", ".join(row) + ",")
            row = []
    if row:
        lines.append("    " + ", ".join(row) + ",")
    lines.append("};")
    return "\n".join(lines)


def main():
    w = sys.stdout.write
    w("// Made by scripts/make_unicode_case.py from Unicode " + unicodedata.unidata_version + "; do not edit.\n")
    w('#include "catalog/unicode_case.h"\n\n#include <algorithm>\n#include <iterator>\n\n')
    w("namespace catalog {\nnamespace {\n\nstruct CasePair {\n    char32_t from, to;\n};\n\n")
    w(table("kLower", pairs(str.lower)) + "\n\n")
    w(table("kUpper", pairs(str.upper)) + "\n\n")
    w("""template <std::size_t N>
char32_t Look(const CasePair (&pairs)[N], char32_t ch)
{
    const auto it = std::lower_bound(std::begin(pairs), std::end(pairs), ch,
                                     [](const CasePair& p, char32_t c) { return p.from < c; });
    return it != std::end(pairs) && it->from == ch ? it->to : ch;
}

} // namespace

char32_t UnicodeLower(char32_t ch) { return ch < 0x80 ? (ch >= 'A' && ch <= 'Z' ? ch + 32 : ch) : Look(kLower, ch); }
char32_t UnicodeUpper(char32_t ch) { return ch < 0x80 ? (ch >= 'a' && ch <= 'z' ? ch - 32 : ch) : Look(kUpper, ch); }

} // namespace catalog
""")


if __name__ == "__main__":
    main()
