#include "catalog/line_file.h"

#include "catalog/codec.h"
#include "catalog/error.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>

#if __has_include(<unistd.h>)
#include <unistd.h>
#define POLOCHNIK_HAVE_FSYNC 1
#endif

namespace fs = std::filesystem;

namespace catalog {
namespace {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

std::string Shown(const std::string& nativePath, std::string_view shownPath)
{
    return shownPath.empty() ? nativePath : std::string(shownPath);
}

} // namespace

std::vector<std::string> SplitLines(std::string_view bytes)
{
    if (const auto nul = bytes.find('\0'); nul != std::string_view::npos) bytes = bytes.substr(0, nul);
    std::vector<std::string> lines;
    std::size_t i = 0;
    const std::size_t n = bytes.size();
    while (i < n) {
        std::size_t start = i;
        while (i < n && bytes[i] != '\r' && bytes[i] != '\n') ++i;
        lines.emplace_back(bytes.substr(start, i - start));
        if (i < n && bytes[i] == '\r') ++i;
        if (i < n && bytes[i] == '\n') ++i;
    }
    return lines;
}

std::string JoinLines(const std::vector<std::string>& lines)
{
    std::size_t size = 0;
    for (const auto& l : lines) size += l.size() + 2;
    std::string out;
    out.reserve(size);
    for (const auto& l : lines) {
        out += l;
        out += "\r\n";
    }
    return out;
}

bool IsRegularFile(const std::string& nativePath)
{
    std::error_code ec;
    return fs::is_regular_file(fs::path(nativePath), ec);
}

bool Exists(const std::string& nativePath)
{
    std::error_code ec;
    return fs::exists(fs::path(nativePath), ec);
}

std::string SystemErrorText(int errorNumber)
{
    std::string text = Utf8ToCp1251Lossy(std::strerror(errorNumber));
    while (!text.empty() && (text.back() == ' ' || text.back() == '\r' || text.back() == '\n' || text.back() == '.'))
        text.pop_back();
    return text;
}

std::vector<std::string> LoadFromFile(const std::string& nativePath, std::string_view shownPath)
{
    auto cannotOpen = [&](int err) {
        return Error("Cannot open file \"" + Shown(nativePath, shownPath) + "\". " + SystemErrorText(err));
    };
    if (!IsRegularFile(nativePath) && Exists(nativePath)) throw cannotOpen(EISDIR);
    FilePtr f(std::fopen(nativePath.c_str(), "rb"));
    if (!f) throw cannotOpen(errno);
    std::string bytes;
    char buf[1 << 16];
    for (;;) {
        const std::size_t got = std::fread(buf, 1, sizeof buf, f.get());
        bytes.append(buf, got);
        if (got < sizeof buf) break;
    }
    if (std::ferror(f.get())) throw cannotOpen(errno ? errno : EIO);
    return SplitLines(bytes);
}

void ReplaceFile(const std::string& nativePath, std::string_view bytes, std::string_view shownPath)
{
    auto cannotCreate = [&](int err) {
        return Error("Cannot create file \"" + Shown(nativePath, shownPath) + "\". " + SystemErrorText(err));
    };
    // Write through a link to the file it names, so the link stays a link.
    std::error_code ec;
    fs::path target(nativePath);
    if (fs::is_symlink(target, ec)) {
        const fs::path resolved = fs::weakly_canonical(target, ec);
        if (!ec) target = resolved;
    }
    if (fs::is_directory(target, ec)) throw cannotCreate(EISDIR);
#ifdef POLOCHNIK_HAVE_FSYNC
    // A read-only file stays as it is, although its folder would let us replace it.
    if (fs::exists(target, ec) && ::access(target.c_str(), W_OK) != 0) throw cannotCreate(errno);
#endif
    const fs::path temporary = target.string() + ".~new";
    FilePtr f(std::fopen(temporary.c_str(), "wb"));
    if (!f) throw cannotCreate(errno);
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f.get()) == bytes.size();
    ok = ok && std::fflush(f.get()) == 0;
#ifdef POLOCHNIK_HAVE_FSYNC
    ok = ok && ::fsync(fileno(f.get())) == 0;
#endif
    ok = (std::fclose(f.release()) == 0) && ok;
    if (!ok) {
        fs::remove(temporary, ec);
        throw Error("Stream write error");
    }
    const auto old = fs::status(target, ec);
    if (!ec && fs::exists(old)) fs::permissions(temporary, old.permissions(), fs::perm_options::replace, ec);
    fs::rename(temporary, target, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
        throw cannotCreate(ec.value());
    }
}

void SaveToFile(const std::string& nativePath, const std::vector<std::string>& lines, std::string_view shownPath)
{
    ReplaceFile(nativePath, JoinLines(lines), shownPath);
}

} // namespace catalog
