#include <sys/stat.h>
#include "catalog/description.h"
#include "catalog/error.h"
#include "catalog/codec.h"
#include "catalog/file_io.h"
#include "catalog/line_file.h"
#include "support/child_process.h"

#include <gtest/gtest.h>

#include <cstdio>

#include <filesystem>
#include <fstream>
#include <functional>

#include <unistd.h>

using namespace catalog;
using Lines = std::vector<std::string>;

TEST(DescriptionText, Encodes)
{
    struct Case {
        Lines lines;
        std::string text;
    } cases[] = {
        {{}, ""},
        {{""}, "\"\""},
        {{"a", "b"}, "a,b"},
        {{"a", "", "b"}, "a,,b"},
        {{"a", ""}, "a,"},
        {{"", ""}, ","},
        {{"a b", "c"}, "\"a b\",c"},
        {{"a\"b"}, "\"a\"\"b\""},
        {{"x,y"}, "\"x,y\""},
        {{"\ttab"}, "\"\ttab\""},
        // Cyrillic bytes are above 127: no quotes for them
        {{"\xCF\xF0\xE8\xE2\xE5\xF2", "\xA8\xEB\xEA\xE0"}, "\xCF\xF0\xE8\xE2\xE5\xF2,\xA8\xEB\xEA\xE0"},
        {{"\xCF\xF0\xE8 \xE2\xE5\xF2"}, "\"\xCF\xF0\xE8 \xE2\xE5\xF2\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EncodeDescriptionText(c.lines), c.text);
        EXPECT_EQ(DecodeDescriptionText(c.text), c.lines) << c.text;
    }
}

TEST(DescriptionText, RoundTripsAwkwardLines)
{
    const Lines cases[] = {
        {"", "x"}, {"x", ""}, {"", "", ""}, {" lead", "trail ", "  "}, {"\"", "\"\"", ",", ",,"},
        {"a,\"b\"", "", "c d\te"}, {"\xFF\xA0\x98", "\x01\x1F"}, {"\"quoted\""}, {"", "a", ""},
    };
    for (const auto& lines : cases) EXPECT_EQ(DecodeDescriptionText(EncodeDescriptionText(lines)), lines);
}

TEST(DescriptionText, DecodesTextNoEncoderWrote)
{
    struct Case {
        std::string text;
        Lines lines;
    } cases[] = {
        {"\"\"\"\"", {"\""}},
        {"\"a\"b", {"a", "b"}},
        {"a, ", {"a"}},
        {"a,", {"a", ""}},
        {"\"abc", {"abc"}},
        {"a b", {"a", "b"}},
        {"  a  ,  b  ", {"a", "b"}},
        {"   ", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(DecodeDescriptionText(c.text), c.lines) << c.text;
    // A NUL opens the escape of a character beyond the code page: it stays in its item.
    const std::string japan = *Utf8ToText("\xE6\x97\xA5\xE6\x9C\xAC"); // 日本
    EXPECT_EQ(DecodeDescriptionText(japan + "," + japan), (Lines{japan, japan}));
    EXPECT_EQ(EncodeDescriptionText({japan, japan}), japan + "," + japan);
}

namespace {

// A text written here in UTF-8 as the catalogue holds it: Windows-1251 bytes where the code page
// holds a character, the escape where it does not.
std::string W(const char8_t* utf8) { return *Utf8ToText(reinterpret_cast<const char*>(utf8)); }
// The same text as UTF-8 bytes, as a Linux editor writes it.
std::string U(const char8_t* utf8) { return reinterpret_cast<const char*>(utf8); }

// UTF-16 bytes of the text with the byte-order mark of the order.
std::string Utf16(std::u16string_view text, bool littleEndian)
{
    std::string out = littleEndian ? std::string("\xFF\xFE") : std::string("\xFE\xFF");
    for (char16_t u : text) {
        const char lo = static_cast<char>(u & 0xFF), hi = static_cast<char>(u >> 8);
        out += littleEndian ? lo : hi;
        out += littleEndian ? hi : lo;
    }
    return out;
}
const std::string kMark(kUtf8Mark);

} // namespace

// Typed text splits as a file's bytes do, and keeps the escapes of characters beyond the page.
TEST(DescriptionText, TypedLinesKeepEscapes)
{
    for (const std::string text : {"", "a", "a\r\n", "a\r\nb", "a\nb\rc\r\n\r\n", "\r\n\r\nx"})
        EXPECT_EQ(TypedLines(text), SplitLines(text)) << text;
    EXPECT_EQ(TypedLines(W(u8"одна\r\n日本\r\n")), (Lines{W(u8"одна"), W(u8"日本")}));
}

// What a new file, or a Windows-1251 file, becomes: its own bytes when the code page holds the
// text and those bytes read back as it; otherwise UTF-8 with the mark. A UTF-8 file keeps its form.
TEST(DescriptionFileBytes, EveryFileReadsBackAsItsText)
{
    using E = DescriptionForm::Encoding;
    struct Case {
        const char* name;
        std::string text;
        std::optional<DescriptionForm> form;
        std::string bytes;
    } cases[] = {
        {"Windows-1251 text", W(u8"Книги\r\nодна\r\n"), std::nullopt, W(u8"Книги\r\nодна\r\n")},
        {"plain ASCII", "notes\r\n", std::nullopt, "notes\r\n"},
        {"capitals whose bytes are UTF-8", W(u8"ТЁ\r\n"), std::nullopt, kMark + U(u8"ТЁ\r\n")},
        {"bytes that open with the mark", W(u8"п»їx\r\n"), std::nullopt, kMark + U(u8"п»їx\r\n")},
        {"beyond the page", W(u8"日本\r\nCafé\r\n"), std::nullopt, kMark + U(u8"日本\r\nCafé\r\n")},
        {"beyond the page, a Windows-1251 file", W(u8"日本\r\n"), DescriptionForm{}, kMark + U(u8"日本\r\n")},
        {"UTF-8 file, LF", W(u8"Книги\r\nодна\r\n"), DescriptionForm{E::Utf8, "\n"}, U(u8"Книги\nодна\n")},
        {"UTF-8 file, CR", W(u8"a\r\nb"), DescriptionForm{E::Utf8, "\r"}, "a\rb"},
        {"marked UTF-8 file, LF", W(u8"Книги\r\n"), DescriptionForm{E::Utf8Marked, "\n"}, kMark + U(u8"Книги\n")},
        {"U+FEFF first, unmarked file", W(u8"\uFEFFx\r\n"), DescriptionForm{E::Utf8, "\n"}, kMark + kMark + "x\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string bytes = DescriptionFileBytes(c.text, c.form);
        EXPECT_EQ(bytes, c.bytes);
        Lines expected;
        for (std::size_t at = 0; at < c.text.size();) {
            const std::size_t end = std::min(c.text.find("\r\n", at), c.text.size());
            expected.push_back(c.text.substr(at, end - at));
            at = end + 2;
        }
        EXPECT_EQ(ReadDescriptionBytes(bytes).lines, expected);
    }
}

class DescriptionFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = std::filesystem::temp_directory_path() /
              ("desc_test_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
    }
    void TearDown() override
    {
        std::filesystem::permissions(dir, std::filesystem::perms::owner_all, std::filesystem::perm_options::add);
        std::filesystem::remove_all(dir);
    }
    std::string Write(const std::string& name, const std::string& bytes)
    {
        const auto p = dir / name;
        std::ofstream(p, std::ios::binary) << bytes;
        return p.string();
    }
    static std::string Read(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::filesystem::path dir;
};

TEST_F(DescriptionFileTest, ReadsLabelAndDescription)
{
    struct Case {
        std::string bytes;
        std::string label, text;
    } cases[] = {
        {"", "", ""},
        {"label", "label", ""},
        {"label\r\n", "label", ""},
        {"\r\nx", "", "x"},
        {"\xCC\xE5\xF2\xEA\xE0\r\none two\r\n\r\nthree", "\xCC\xE5\xF2\xEA\xE0", "\"one two\",,three"},
        {"l\nfirst\rsecond\n", "l", "first,second"},
        {"l\r\n\r\n", "l", "\"\""},
        {std::string("l\r\nbin\0ary\r\nmore", 16), "l", "bin"},
    };
    for (const auto& c : cases) {
        const std::string path = Write("f.txt", c.bytes);
        const Description d = ReadDescriptionFile(path);
        EXPECT_EQ(d.label, c.label);
        EXPECT_EQ(d.text, c.text);
    }
}

TEST_F(DescriptionFileTest, NoFileFolderOrFifoGivesNothing)
{
    EXPECT_EQ(ReadDescriptionFile((dir / "missing.txt").string()).label, "");
    std::filesystem::create_directory(dir / "folder.txt");
    EXPECT_EQ(ReadDescriptionFile((dir / "folder.txt").string()).label, "");
    const auto fifo = dir / "pipe.txt";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(ReadDescriptionFile(fifo.string()).label, ""); // would hang if it were opened
}

// A description file's stamp: taken as it is read, and standing only while the file stays the
// one read; a stamp too young for a coarse clock, or read through a link, is not taken.
TEST_F(DescriptionFileTest, StampStandsOnlyForTheFileAsRead)
{
    auto changeTime = [](const std::string& path) {
        struct stat st {};
        EXPECT_EQ(::lstat(path.c_str(), &st), 0);
        return std::int64_t(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec;
    };
    const std::string path = Write("f.txt", "label\r\ntext");
    std::int64_t stamp = 0;
    EXPECT_EQ(ReadDescriptionFile(path, &stamp).label, "label");
    EXPECT_EQ(stamp, kNoStamp) << "just written: the same tick could still change it";
    EXPECT_FALSE(StampStands(path, kNoStamp));

    SetStampSettledForTest(0);
    struct Restore {
        ~Restore() { SetStampSettledForTest(kStampSettledNs); }
    } restore;
    EXPECT_EQ(ReadDescriptionFile(path, &stamp).label, "label");
    if (stamp == kNoStamp) GTEST_SKIP() << "the temporary folder's file system keeps no change times of its own";
    EXPECT_EQ(stamp, changeTime(path));
    EXPECT_TRUE(StampStands(path, stamp));

    // Each of these gives the path other bytes or another file: the stamp no longer stands.
    const std::vector<std::pair<std::string, std::function<void()>>> changes = {
        {"rewritten in place, same length", [&] { std::ofstream(path, std::ios::binary) << "LABEL\r\ntext"; }},
        {"replaced by a rename", [&] {
             Write("new.txt", "label\r\ntext");
             std::filesystem::rename(dir / "new.txt", path);
         }},
        {"made a link to a file", [&] {
             std::filesystem::remove(path);
             std::filesystem::create_symlink(Write("target.txt", "label\r\ntext"), path);
         }},
        {"removed", [&] { std::filesystem::remove(path); }},
    };
    for (const auto& [name, change] : changes) {
        SCOPED_TRACE(name);
        std::filesystem::remove(path);
        Write("f.txt", "label\r\ntext");
        ASSERT_EQ(ReadDescriptionFile(path, &stamp).label, "label");
        ASSERT_NE(stamp, kNoStamp);
        ::usleep(10000); // a change time of its own
        change();
        EXPECT_FALSE(StampStands(path, stamp));
    }

    // A file of several names may be rewritten in place, and an old copy of it put back at its
    // next read: it is always read.
    std::filesystem::remove(path);
    Write("f.txt", "label\r\ntext");
    ASSERT_EQ(ReadDescriptionFile(path, &stamp).label, "label");
    ASSERT_NE(stamp, kNoStamp);
    std::filesystem::create_hard_link(path, dir / "other name.txt");
    EXPECT_FALSE(StampStands(path, stamp));
    EXPECT_EQ(ReadDescriptionFile(path, &stamp).label, "label");
    EXPECT_EQ(stamp, kNoStamp);
    std::filesystem::remove(dir / "other name.txt");
    std::filesystem::remove(path);

    // Nothing there: that stands until a file comes; a link followed gives no stamp.
    EXPECT_EQ(ReadDescriptionFile(path, &stamp).label, "");
    EXPECT_EQ(stamp, kNoFile);
    EXPECT_TRUE(StampStands(path, kNoFile));
    std::filesystem::create_symlink(dir / "target.txt", path);
    EXPECT_FALSE(StampStands(path, kNoFile));
    EXPECT_EQ(ReadDescriptionFile(path, &stamp).label, "label");
    EXPECT_EQ(stamp, kNoStamp);
}

TEST_F(DescriptionFileTest, WritesBothForms)
{
    struct Case {
        std::string label;
        Lines lines;
        std::string bytes;
    } listed[] = {
        {"", {}, "\r\n"},
        {"l", {}, "l\r\n"},
        {"", {""}, "\r\n\r\n"},
        {"\xD4\xEE\xF2\xEE", {"a b", "", "c"}, "\xD4\xEE\xF2\xEE\r\na b\r\n\r\nc\r\n"},
    };
    const std::string path = (dir / "f.doc.txt").string();
    for (const auto& c : listed) {
        WriteDescriptionFile(path, c.label, c.lines);
        EXPECT_EQ(Read(path), c.bytes);
    }
    struct Typed {
        std::string label, text, bytes;
    } typed[] = {
        {"", "", "\r\n"},
        {"l", "one\r\ntwo", "l\r\none\r\ntwo"},
        {"l", "one\r\n", "l\r\none\r\n"},
        {" x ", "\r\n\r\n", " x \r\n\r\n\r\n"},
    };
    for (const auto& c : typed) {
        WriteTypedDescriptionFile(path, c.label, c.text);
        EXPECT_EQ(Read(path), c.bytes);
        // Both forms read back as what was written.
        const Description d = ReadDescriptionFile(path);
        EXPECT_EQ(d.label, c.label);
        EXPECT_EQ(d.text, EncodeDescriptionText(SplitLines(c.text)));
    }
}

// A description file as the properties dialog meets it: what it shows, what an Ok without a
// change writes (the label, then each line and a break, as the dialog gives them) and what an
// Ok with a new label writes. Every file written reads back as the text written.
TEST_F(DescriptionFileTest, KeepsItsOwnFormThroughOk)
{
    struct Case {
        const char* name;
        std::string in, label;
        Lines lines;
        std::string afterOk, newLabel, afterEdit;
    } cases[] = {
        {"Windows-1251", W(u8"Книги\r\nодна\r\n"), W(u8"Книги"), {W(u8"одна")}, W(u8"Книги\r\nодна\r\n"),
         W(u8"Книга"), W(u8"Книга\r\nодна\r\n")},
        {"Windows-1251 given a label beyond the page", W(u8"Книги\r\nодна\r\n"), W(u8"Книги"), {W(u8"одна")},
         W(u8"Книги\r\nодна\r\n"), W(u8"日本"), kMark + U(u8"日本\r\nодна\r\n")},
        {"Windows-1251, mixed line ends", W(u8"Книги\nодна\rдве\r\n"), W(u8"Книги"), {W(u8"одна"), W(u8"две")},
         W(u8"Книги\r\nодна\r\nдве\r\n"), W(u8"Книга"), W(u8"Книга\r\nодна\r\nдве\r\n")},
        {"ASCII with LF is Windows-1251", "notes\nmore\n", "notes", {"more"}, "notes\r\nmore\r\n", W(u8"Книги"),
         W(u8"Книги\r\nmore\r\n")},
        {"UTF-8, LF", U(u8"Книги\nодна\n"), W(u8"Книги"), {W(u8"одна")}, U(u8"Книги\nодна\n"), W(u8"Café"),
         U(u8"Café\nодна\n")},
        {"UTF-8 given a Windows-1251 label", U(u8"Книги\nодна\n"), W(u8"Книги"), {W(u8"одна")},
         U(u8"Книги\nодна\n"), W(u8"Книга"), U(u8"Книга\nодна\n")},
        {"UTF-8 with the mark, CR LF", kMark + U(u8"Книги\r\n日本\r\n"), W(u8"Книги"), {W(u8"日本")},
         kMark + U(u8"Книги\r\n日本\r\n"), W(u8"Книга"), kMark + U(u8"Книга\r\n日本\r\n")},
        {"UTF-8, CR", U(u8"Книги\rодна"), W(u8"Книги"), {W(u8"одна")}, U(u8"Книги\rодна\r"), W(u8"x"),
         U(u8"x\rодна\r")},
        {"UTF-8, mixed line ends: the first one", U(u8"Книги\r\nодна\nдве\rтри"), W(u8"Книги"),
         {W(u8"одна"), W(u8"две"), W(u8"три")}, U(u8"Книги\r\nодна\r\nдве\r\nтри\r\n"), W(u8"Café"),
         U(u8"Café\r\nодна\r\nдве\r\nтри\r\n")},
        {"UTF-8 without a line end", U(u8"Книги"), W(u8"Книги"), {}, U(u8"Книги\n"), W(u8"日本"), U(u8"日本\n")},
        {"the mark alone", kMark, "", {}, kMark + "\r\n", W(u8"Книги"), kMark + U(u8"Книги\r\n")},
        // "ТЁ" in Windows-1251 is D2 A8, valid UTF-8 of "Ҩ": such a file reads as UTF-8 and stays so.
        {"ambiguous: capitals whose bytes are UTF-8", W(u8"ТЁ\r\n"), W(u8"Ҩ"), {}, W(u8"ТЁ\r\n"), W(u8"ТЁ"),
         U(u8"ТЁ\r\n")},
        // What Windows Notepad saves as "Unicode", and its big-endian twin: kept so, line ends too.
        {"UTF-16, CR LF", Utf16(u"Книги\r\n日本\r\n", true), W(u8"Книги"), {W(u8"日本")},
         Utf16(u"Книги\r\n日本\r\n", true), W(u8"Книга"), Utf16(u"Книга\r\n日本\r\n", true)},
        {"UTF-16 big-endian, LF", Utf16(u"Книги\nодна", false), W(u8"Книги"), {W(u8"одна")},
         Utf16(u"Книги\nодна\n", false), W(u8"日本"), Utf16(u"日本\nодна\n", false)},
        {"the mark before damaged UTF-8 is Windows-1251", kMark + "\xFF\r\n", W(u8"п»їя"), {}, kMark + "\xFF\r\n",
         "x", "x\r\n"},
    };
    const std::string path = (dir / "f.doc.txt").string();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Write("f.doc.txt", c.in);
        const Description d = ReadDescriptionFile(path);
        EXPECT_EQ(d.label, c.label);
        EXPECT_EQ(DecodeDescriptionText(d.text), c.lines);
        const std::string typed = JoinLines(DecodeDescriptionText(d.text));
        WriteTypedDescriptionFile(path, d.label, typed);
        EXPECT_EQ(Read(path), c.afterOk);
        EXPECT_EQ(ReadDescriptionFile(path).label, c.label);
        WriteTypedDescriptionFile(path, c.newLabel, typed);
        EXPECT_EQ(Read(path), c.afterEdit);
        const Description back = ReadDescriptionFile(path);
        EXPECT_EQ(back.label, c.newLabel);
        EXPECT_EQ(back.text, d.text);
        // The common label pass writes the same bytes through the other writer.
        Write("f.doc.txt", c.in);
        WriteDescriptionFile(path, c.newLabel, DecodeDescriptionText(d.text));
        EXPECT_EQ(Read(path), c.afterEdit);
    }
}

// A file that cannot be read whole is shown as far as it reads, but never rewritten from that
// part: each writer refuses it, naming the file and why, and leaves it as it was. One changed
// since the caller read it is refused as well.
TEST_F(DescriptionFileTest, WhatCannotBeReadWholeIsNeverWritten)
{
    const struct {
        const char* name;
        std::string in, label, why;
    } cases[] = {
        {"a NUL", std::string("Label\r\nbefore\0after\r\n", 22), "Label", W(u8"в нём есть нулевой байт")},
        {"damaged UTF-8", "\xD0\x9A\xD0\r\n\xD0\xB0\r\n", "\xD0\x9A\xD0",
         W(u8"похоже, это текст UTF-8 с повреждёнными байтами")},
        {"UTF-16 with a lone surrogate", Utf16(u"Метка\r\n\xD800x\r\n", true), W(u8"Метка"),
         W(u8"в нём повреждённый текст UTF-16")},
        {"UTF-16 of an odd length", Utf16(u"Метка\r\n", true) + "x", W(u8"Метка"),
         W(u8"он в UTF-16, но в нём нечётное число байтов")},
    };
    const std::string path = (dir / "f.doc.txt").string();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Write("f.doc.txt", c.in);
        EXPECT_EQ(ReadDescriptionFile(path).label, c.label);
        EXPECT_EQ(ReadDescriptionBytes(c.in).notWhole, c.why);
        const std::string expected = NotWholeMessage(path, c.why);
        for (int writer = 0; writer < 2; ++writer) {
            try {
                if (writer == 0) WriteTypedDescriptionFile(path, "new", "text");
                else WriteDescriptionFile(path, "new", {"text"});
                ADD_FAILURE() << "written by writer " << writer;
            } catch (const Error& e) {
                EXPECT_EQ(e.Message(), expected);
            }
            EXPECT_EQ(Read(path), c.in);
        }
    }
    // Windows-1251 text with a stray UTF-8 look-alike stays Windows-1251 and is written.
    Write("f.doc.txt", kMark + "\xFF\r\n");
    EXPECT_EQ(ReadDescriptionBytes(Read(path)).notWhole, "");
    // What the program writes it can read whole and write again: texts whose Windows-1251 bytes
    // would read as damaged UTF-8 or begin as a UTF-16 mark go as UTF-8 with the mark.
    for (const std::string& label : {std::string("\xD0\x9A\xD0\x9A\xD0"), W(u8"юя"), W(u8"яюшка")}) {
        SCOPED_TRACE(label);
        std::remove(path.c_str());
        WriteDescriptionFile(path, label, {"x"});
        EXPECT_TRUE(Read(path).starts_with(kMark));
        EXPECT_EQ(ReadDescriptionBytes(Read(path)).notWhole, "");
        EXPECT_EQ(ReadDescriptionFile(path).label, label);
        EXPECT_NO_THROW(WriteDescriptionFile(path, label, {"y"}));
    }

    // Changed by another program since it was read: refused, the other program's bytes kept.
    Write("f.doc.txt", "old\r\n");
    const std::string asRead = Read(path);
    Write("f.doc.txt", "edited elsewhere\r\n");
    EXPECT_THROW(WriteTypedDescriptionFile(path, "mine", "", path, std::nullopt, &asRead), Error);
    EXPECT_EQ(Read(path), "edited elsewhere\r\n");
    const std::string now = Read(path);
    WriteTypedDescriptionFile(path, "mine", "", path, std::nullopt, &now);
    EXPECT_EQ(Read(path), "mine\r\n");
}

TEST_F(DescriptionFileTest, ReplacingKeepsPermissionBits)
{
    const std::string path = Write("f.doc.txt", "old\r\n");
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    WriteTypedDescriptionFile(path, "new", "");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(Read(path), "new\r\n");
}

TEST_F(DescriptionFileTest, FailedWriteNamesFileAndLeavesFolderInTheWay)
{
    std::filesystem::create_directories(dir / "f.doc.txt" / "inside");
    const std::string path = (dir / "f.doc.txt").string();
    try {
        WriteDescriptionFile(path, "l", {"x"}, "shown.txt");
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "Cannot create file \"shown.txt\". Is a directory");
    }
    EXPECT_TRUE(std::filesystem::is_directory(dir / "f.doc.txt" / "inside"));
}

namespace {

// The program's message, as the error box gets it.
std::string Text(std::string_view utf8) { return Utf8ToText(utf8).value_or(std::string()); }

} // namespace

// A link at a description path is followed, to read or to write, only where the kernel's
// protected_symlinks rule would follow it, that rule widened to folders their group may write:
// its owner is the one following it, root or the folder's owner, or no one else may write its
// folder. Another user's link in a shared folder gives no label, and a label written there is
// refused, naming the link and its target; the file it points to keeps its bytes.
TEST_F(DescriptionFileTest, AnotherUsersLinkInASharedFolderIsNeverFollowed)
{
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: links of another owner are made with lchown";
    namespace fs = std::filesystem;
    constexpr uid_t kOther = test_support::kNobody;
    struct Case {
        const char* name;
        mode_t folderMode;
        uid_t folderOwner, linkOwner;
        bool asNobody; // the writer is nobody, not root
        bool followed;
    } cases[] = {
        {"sticky world-writable, another user's link", 01777, 0, kOther, false, false},
        {"world-writable, another user's link", 0777, 0, kOther, false, false},
        {"group-writable, another user's link", 0775, 0, kOther, false, false},
        {"group-writable and sticky, another user's link", 01775, 0, kOther, false, false},
        {"only its owner writes it, another user's link", 0755, 0, kOther, false, true},
        {"sticky world-writable, the link of the folder's owner", 01777, kOther, kOther, false, true},
        {"sticky world-writable, the writer's own link", 01777, 0, 0, false, true},
        {"sticky world-writable, root's link, written by nobody", 01777, 1, 0, true, true},
        {"sticky world-writable, another user's link, written by nobody", 01777, 0, 1, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir);
        fs::create_directories(dir / "shared");
        fs::create_directories(dir / "own");
        ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
        const fs::path victim = dir / "own" / "bashrc";
        std::ofstream(victim, std::ios::binary) << "first line\nsecond\n";
        if (c.asNobody) {
            ASSERT_EQ(::chown(victim.c_str(), kOther, kOther), 0);
            ASSERT_EQ(::chown((dir / "own").c_str(), kOther, kOther), 0);
        }
        const fs::path link = dir / "shared" / "report.pdf.txt";
        fs::create_symlink(victim, link);
        ASSERT_EQ(::lchown(link.c_str(), c.linkOwner, c.linkOwner), 0);
        ASSERT_EQ(::chown((dir / "shared").c_str(), c.folderOwner, 0), 0);
        ASSERT_EQ(::chmod((dir / "shared").c_str(), c.folderMode), 0);

        const std::string refusal = Text("Файл «report.pdf.txt» не записан: это символьная ссылка на «") +
                                    victim.string() +
                                    Text("», сделанная другим пользователем в папке, куда могут писать и другие; по "
                                         "такой ссылке программа не пишет");
        // 0: as expected; otherwise the first thing that was not.
        const auto run = [&] {
            if (ReadDescriptionFile(link.string()).label != (c.followed ? "first line" : "")) return 10;
            try {
                WriteDescriptionFile(link.string(), "new", {}, "report.pdf.txt");
                if (!c.followed) return 11;
            } catch (const Error& e) {
                if (c.followed) return 12;
                if (e.Message() != refusal) return 13;
            }
            return 0;
        };
        const int code = c.asNobody ? test_support::RunInChild([&] { return test_support::DropToNobody() ? run() : 9; })
                                    : run();
        EXPECT_EQ(code, 0);
        EXPECT_EQ(Read(victim.string()), c.followed ? "new\r\n" : "first line\nsecond\n");
        EXPECT_TRUE(fs::is_symlink(link));
        EXPECT_EQ(std::distance(fs::directory_iterator(dir / "shared"), fs::directory_iterator()), 1);
    }
}

// The catalog file too: another user's link in a shared folder is neither read nor written, and
// a link leading to it through a trusted one is judged as well.
TEST_F(DescriptionFileTest, ALinkOfAnotherUserFurtherOnTheWayIsJudgedToo)
{
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: links of another owner are made with lchown";
    namespace fs = std::filesystem;
    fs::create_directories(dir / "shared");
    const fs::path victim = dir / "victim";
    std::ofstream(victim, std::ios::binary) << "keep\r\n";
    const fs::path foreign = dir / "shared" / "planted";
    fs::create_symlink(victim, foreign);
    ASSERT_EQ(::lchown(foreign.c_str(), test_support::kNobody, test_support::kNobody), 0);
    ASSERT_EQ(::chmod((dir / "shared").c_str(), 01777), 0);
    const fs::path own = dir / "polochnik.ini";
    fs::create_symlink(foreign, own); // root's own link, in root's own folder
    const std::string tail = Text("» не записан: это символьная ссылка на «") + victim.string() +
                             Text("», сделанная другим пользователем в папке, куда могут писать и другие; по такой "
                                  "ссылке программа не пишет");
    try {
        SaveToFile(own.string(), {"lost"}, "polochnik.ini");
        FAIL() << "written through";
    } catch (const Error& e) {
        EXPECT_EQ(e.Message(), Text("Файл «") + foreign.string() + tail);
    }
    try {
        LoadFromFile(own.string(), "polochnik.ini");
        FAIL() << "read through";
    } catch (const Error& e) {
        EXPECT_EQ(e.Message(), Text("Файл «") + foreign.string() + Text("» не прочитан: это символьная ссылка на «") +
                                   victim.string() +
                                   Text("», сделанная другим пользователем в папке, куда могут писать и другие; по "
                                        "такой ссылке программа не читает"));
    }
    EXPECT_EQ(Read(victim.string()), "keep\r\n");
}

// A read-only description file stays as it is, although its folder would let the writer replace
// it with a new file.
// A file that may be written but not read (mode 0200) is never written over: what it holds was
// never read. The writer runs as another user, as root would read anything.
TEST_F(DescriptionFileTest, FileThatCannotBeReadIsNotWrittenOver)
{
    const std::string path = Write("a.doc.txt", "theirs\r\n");
    ASSERT_EQ(::chmod(path.c_str(), 0200), 0);
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(path.c_str(), test_support::kNobody, test_support::kNobody), 0);
        ASSERT_EQ(::chown(dir.c_str(), test_support::kNobody, test_support::kNobody), 0);
    }
    const int code = test_support::RunInChild([&] {
        if (!test_support::DropToNobody()) return 9;
        try {
            WriteDescriptionFile(path, "new", {}, "a.doc.txt");
            return 10;
        } catch (const Error& e) {
            return e.Message().find(Text("не удалось прочитать")) != std::string::npos ? 0 : 11;
        }
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(Read(path), "theirs\r\n");
}

TEST_F(DescriptionFileTest, ReadOnlyFileInAWritableFolderIsNotReplaced)
{
    const std::string path = Write("a.doc.txt", "old\r\n");
    ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(path.c_str(), test_support::kNobody, test_support::kNobody), 0);
    }
    ASSERT_EQ(::chmod(dir.c_str(), 0777), 0);
    const int code = test_support::RunInChild([&] {
        if (!test_support::DropToNobody()) return 9;
        try {
            WriteDescriptionFile(path, "new", {}, "a.doc.txt");
            return 10;
        } catch (const Error& e) {
            return e.Message() == "Cannot create file \"a.doc.txt\". Permission denied" ? 0 : 11;
        }
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(Read(path), "old\r\n");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()), 1);
}
