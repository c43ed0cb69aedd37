#include <sys/stat.h>
#include "catalog/description.h"
#include "catalog/error.h"
#include "catalog/line_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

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
    // what follows a NUL is not text
    EXPECT_EQ(DecodeDescriptionText(std::string("a\0b", 3)), Lines{"a"});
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
