/*
 * Builds a repeatable file tree for the benchmark, or hands back the paths of one that an earlier
 * run finished. Sizes, names and labels all follow from the file index, so two runs with the same
 * arguments and base get the same data. One loop creates the data files and their description
 * files while gathering the catalog lines in memory; the catalog and archive files are written
 * whole afterwards. System call errors end in an exception.
 */
#include "bench/bench_tree.h"

#include "catalog/codec.h"
#include "catalog/size_text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string_view>

namespace {

constexpr std::size_t kFilesPerFolder = 100;
// Bumped whenever the layout changes, so an older tree is made again.
// v2: lines beyond the code page carry the UTF-8 mark, as the program writes them.
constexpr std::string_view kMarker = "polochnik bench tree v2\n";

// Reads errno, so it must be called before another system call can overwrite it.
[[noreturn]] void Fail(const std::string& what)
{
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

std::string Cp1251(std::u16string_view text)
{
    return catalog::Utf16ToCp1251(text).value(); // our own literals: always representable
}

// A write may take only part of the bytes, so the rest is sent again until none is left; a call
// interrupted by a signal is repeated.
void WriteAll(int fd, std::string_view bytes, const std::string& path)
{
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            Fail("write " + path);
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

void WriteFile(const std::string& path, std::string_view bytes)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) Fail("open " + path);
    WriteAll(fd, bytes, path);
    if (::close(fd) != 0) Fail("close " + path);
}

// A spread of sizes: a quarter each up to 4 KB, 64 KB, 1 MB and 4 MB.
std::uint64_t FileSize(std::size_t i)
{
    const std::uint32_t h = static_cast<std::uint32_t>(i * 2654435761u);
    static constexpr std::uint64_t kLimits[] = {4096, 65536, 1u << 20, 4u << 20};
    return (h >> 2) % kLimits[h & 3];
}

std::string LabelOf(std::size_t k, const std::string& word)
{
    char digits[16];
    std::snprintf(digits, sizeof digits, " %03zu", k % kLabelCount);
    return word + digits;
}

} // namespace

BenchTree MakeBenchTree(const std::string& base, std::size_t files, bool wide, bool utf8Descriptions)
{
    namespace fs = std::filesystem;
    BenchTree t;
    t.files = files;
    // Each variant has its own folder, such as N1000-wide-utf8, so one is never reused as another.
    t.dir = base + "/N" + std::to_string(files) + (wide ? "-wide" : "") + (utf8Descriptions ? "-utf8" : "");
    t.tree = t.dir + "/tree";
    t.catalogFile = t.dir + "/catalog.ini";
    t.archiveFile = t.dir + "/archive.arc";
    const std::string marker = t.dir + "/ready";
    {
        char buf[64] = {};
        const int fd = ::open(marker.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            const ssize_t n = ::read(fd, buf, sizeof buf - 1);
            ::close(fd);
            // Length and text must both match; a failed read gives -1 and leads to a rebuild.
            if (n == static_cast<ssize_t>(kMarker.size()) && kMarker == std::string_view(buf, n)) {
                t.reused = true;
                return t;
            }
        }
    }
    std::error_code ec;
    // Leftovers must go, since mkdir below fails on a folder that already exists.
    fs::remove_all(t.dir, ec); // an incomplete or older tree
    fs::create_directories(t.tree, ec);
    if (ec) throw std::runtime_error("cannot make " + t.tree + ": " + ec.message());

    const std::string labelWord = Cp1251(u"Метка");
    const std::string line1 = Cp1251(u"Описание номер ");
    const std::string line2 = Cp1251(u"Вторая строка: фото, документы, музыка");
    const std::string archLine = Cp1251(u"Описание архивной записи ");

    std::string catalog;
    catalog.reserve(files * (t.tree.size() + 24));
    std::string path;
    std::string text;
    for (std::size_t i = 0; i < files; ++i) {
        char rel[64];
        if (i % kFilesPerFolder == 0) {
            std::snprintf(rel, sizeof rel, "/d%05zu", i / kFilesPerFolder);
            path = t.tree + rel;
            if (::mkdir(path.c_str(), 0755) != 0) Fail("mkdir " + path);
        }
        std::snprintf(rel, sizeof rel, wide && i % 10 == 0 ? "/d%05zu/f%07zu \xC3\xA9\xE6\x97\xA5.dat" : "/d%05zu/f%07zu.dat",
                      i / kFilesPerFolder, i);
        path = t.tree + rel;
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) Fail("open " + path);
        // Sets the length without writing data, which keeps large files cheap to make.
        if (const std::uint64_t size = FileSize(i); size > 0 && ::ftruncate(fd, static_cast<off_t>(size)) != 0)
            Fail("ftruncate " + path);
        if (::close(fd) != 0) Fail("close " + path);
        // The mark goes before each such line, not once at the head of the file.
        if (wide && i % 10 == 0) catalog += catalog::kUtf8Mark;
        catalog += path;
        catalog += "\r\n";
        if (i % 2 == 0) {
            // Labels scattered over the rows rather than in runs.
            text = LabelOf(i / 2 * 7919, labelWord) + "\r\n" + line1 + std::to_string(i) + "\r\n" + line2 + "\r\n";
            if (utf8Descriptions && i % 4 == 0) {
                std::string utf8 = i % 8 == 0 ? "\xEF\xBB\xBF" : "";
                // Every line in text ends with CR LF, so find always succeeds and end + 2 is the
                // next line's start.
                for (std::size_t from = 0; from < text.size();) {
                    const std::size_t end = text.find("\r\n", from);
                    utf8 += catalog::TextToUtf8(std::string_view(text).substr(from, end - from)) + "\n";
                    from = end + 2;
                }
                text = std::move(utf8);
            }
            WriteFile(path + ".txt", text);
        }
    }
    WriteFile(t.catalogFile, catalog);

    std::string archive;
    // Rounds down: fewer than 10 files give an empty archive file.
    for (std::size_t i = 0; i < files / 10; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, wide && i % 10 == 0 ? "a%07zu \xC3\xA9\xE6\x97\xA5.dat" : "a%07zu.dat", i);
        if (wide && i % 10 == 0) archive += catalog::kUtf8Mark;
        archive += name;
        archive += "\r\n" + catalog::FormatSizeText(FileSize(i * 3 + 1), ',') + "\r\n";
        archive += archLine + std::to_string(i) + "\r\n" + LabelOf(i * 37, labelWord) + "\r\n";
    }
    WriteFile(t.archiveFile, archive);
    // Must stay last: a run that stops earlier leaves no marker, so the next call starts afresh.
    WriteFile(marker, kMarker);
    return t;
}
