// Catalog, archive and description files as they are found on real disks: unreadable, huge,
// binary, in another encoding, cut short. Each is read without a crash, and what can be kept is
// written back byte for byte.
#include "catalog/description.h"
#include "catalog/error.h"
#include "catalog/line_file.h"
#include "catalog/store_files.h"
#include "support/child_process.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

using namespace catalog;
using Lines = std::vector<std::string>;
namespace fs = std::filesystem;

class DamagedFilesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Memory, not the disk, where there is such a folder: the files of a hundred megabytes
        // are flushed on every write.
        const fs::path base = ::access("/dev/shm", W_OK) == 0 ? fs::path("/dev/shm") : fs::temp_directory_path();
        dir = base /
              (std::string("damaged_") + ::testing::UnitTest::GetInstance()->current_test_info()->name() + "_" +
               std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    std::string Write(const std::string& name, const std::string& bytes)
    {
        const fs::path p = dir / name;
        std::ofstream(p, std::ios::binary) << bytes;
        return p.string();
    }
    static std::string Read(const fs::path& p)
    {
        std::ifstream in(p, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    static std::string RandomBytes(std::size_t n, unsigned seed)
    {
        std::mt19937 random(seed);
        std::string bytes(n, '\0');
        for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
        return bytes;
    }
    fs::path dir;
};

// A file the user may not read: the load fails with the file's name and the reason, and the
// file is left as it was.
TEST_F(DamagedFilesTest, UnreadableFileFailsWithItsNameAndStaysWhole)
{
    const std::string path = Write("polochnik.ini", "/a/b.doc\r\n");
    ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
    const int code = test_support::RunInChild([&] {
        if (!test_support::DropToNobody()) return 9;
        try {
            LoadFromFile(path, "polochnik.ini");
            return 10;
        } catch (const Error& e) {
            if (std::string(e.what()) != "Cannot open file \"polochnik.ini\". Permission denied") return 11;
        }
        try {
            ReadDescriptionFile(path);
            return 12;
        } catch (const Error&) {
            return 0; // the caller leaves the row without label and description
        }
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(Read(path), "/a/b.doc\r\n");
}

// Binary garbage: lines up to the first NUL, none holding a break; a description file of it
// keeps every one of those lines in its label and text.
TEST_F(DamagedFilesTest, BinaryGarbageReadsAsLinesUpToTheFirstNul)
{
    for (unsigned seed = 1; seed <= 20; ++seed) {
        std::string bytes = RandomBytes(1 << 16, seed);
        const std::string path = Write("garbage.txt", bytes);
        const Lines lines = LoadFromFile(path);
        bytes.resize(std::min(bytes.size(), bytes.find('\0')));
        EXPECT_EQ(lines, SplitLines(bytes));
        for (const std::string& line : lines) EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos);
        const Description d = ReadDescriptionFile(path);
        if (lines.empty()) continue;
        EXPECT_EQ(d.label, lines[0]);
        EXPECT_EQ(DecodeDescriptionText(d.text), Lines(lines.begin() + 1, lines.end()));
    }
}

// Ten million lines, and lines of a megabyte holding every byte but CR, LF and NUL: all read,
// and written back as the same bytes.
TEST_F(DamagedFilesTest, HugeFilesReadWholeAndWriteBackTheSame)
{
    std::string many;
    many.reserve(10'000'000 * 12);
    for (int i = 0; i < 10'000'000; ++i) {
        many += "/d/";
        many += std::to_string(i);
        many += "\r\n";
    }
    std::string wide;
    for (int line = 0; line < 3; ++line) {
        for (int i = 0; i < (1 << 20); ++i) {
            const char c = static_cast<char>(1 + (i + line) % 255);
            wide += (c == '\r' || c == '\n') ? 'x' : c;
        }
        wide += "\r\n";
    }
    for (const std::string* bytes : {&many, &wide}) {
        const std::string path = Write("polochnik.ini", *bytes);
        const Lines lines = LoadFromFile(path);
        EXPECT_EQ(lines.size(), bytes == &many ? 10'000'000u : 3u);
        SaveToFile(path, lines);
        EXPECT_TRUE(Read(path) == *bytes);
    }
}

// An archive file of 4n+1 to 4n+3 lines gives its n whole entries, written back as they were;
// the lines of the cut-off group are no entry and are not written.
TEST_F(DamagedFilesTest, ArchiveFileCutShortKeepsItsWholeEntries)
{
    const std::string whole = "a.doc\r\n1,00 \xCC\xE1\r\n\"x y\",\r\n\r\nb.doc\r\n0,13 \xCC\xE1\r\n\r\nl\r\n";
    for (const std::string tail : {"c.doc\r\n", "c.doc\r\n2,00 \xCC\xE1\r\n", "c.doc\r\n2,00 \xCC\xE1\r\nd"}) {
        const std::string path = Write("polochnik.arc", whole + tail);
        const auto entries = ArchiveEntriesFromLines(LoadFromFile(path));
        ASSERT_EQ(entries.size(), 2u);
        SaveToFile(path, ArchiveFileLines(entries));
        EXPECT_EQ(Read(path), whole);
    }
}

// A description file of 100 MB is read whole: its text decodes to every one of its lines.
TEST_F(DamagedFilesTest, HundredMegabyteDescriptionFileReadsWhole)
{
    std::string bytes = "label\r\n";
    const std::string line = "a line of a long description, with \"quotes\", commas and spaces";
    std::size_t count = 0;
    while (bytes.size() < 100u << 20) {
        bytes += line;
        bytes += "\r\n";
        ++count;
    }
    const Description d = ReadDescriptionFile(Write("big.doc.txt", bytes));
    EXPECT_EQ(d.label, "label");
    const Lines lines = DecodeDescriptionText(d.text);
    EXPECT_EQ(lines.size(), count);
    EXPECT_TRUE(lines.front() == line && lines.back() == line);
}

// Text from elsewhere (UTF-8, a quote never closed, control characters), written back unchanged
// through the program's own writer, is the same file.
TEST_F(DamagedFilesTest, ForeignTextIsKeptByteForByte)
{
    const std::string cases[] = {
        "\xD0\x9C\xD0\xB5\xD1\x82\xD0\xBA\xD0\xB0\r\n\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82, "
        "\xE2\x9C\x93 \xF0\x9F\x98\x80\r\n",                          // UTF-8 label and line, an emoji
        "\"label\r\n\"never closed\r\n\"\"\r\n\"a\"b\r\n",                 // quotes that never close
        "\r\n\x01\x1F\x7F\r\n \t \r\n\r\n",                              // control characters, empty lines
    };
    for (const std::string& bytes : cases) {
        const std::string path = Write("f.doc.txt", bytes);
        const Description d = ReadDescriptionFile(path);
        Lines lines = {d.label};
        const Lines rest = DecodeDescriptionText(d.text);
        lines.insert(lines.end(), rest.begin(), rest.end());
        WriteDescriptionFile(path, lines.front(), Lines(lines.begin() + 1, lines.end()));
        EXPECT_EQ(Read(path), bytes);
    }
}
