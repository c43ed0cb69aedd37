/*
 * Counts the files and bytes handled by bare system calls, and writes files through a temporary
 * name, as a floor to compare other timings with. Both reading entry points pass single paths to
 * LookUp, which adds to the one BaselineCount their caller owns; they differ only in whether the
 * paths come from a list or from a folder walk. Writing is separate and goes file by file through
 * WriteOne.
 */
#include "bench/baseline.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

namespace {

void LookUp(const std::string& path, BaselineCount& count)
{
    struct stat st {};
    // stat follows symbolic links, so a link to a regular file counts, while folders and vanished
    // paths add nothing.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    ++count.files;
    const std::string txt = path + ".txt";
    const int fd = ::open(txt.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        // End of file and a read error both stop the loop, and the description is counted either
        // way, even with no bytes.
        if (n <= 0) break;
        count.bytes += static_cast<std::size_t>(n);
    }
    ::close(fd);
    ++count.descriptions;
}

void Walk(const std::string& folder, BaselineCount& count)
{
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return;
    while (const dirent* d = ::readdir(dir)) {
        const std::string_view name(d->d_name);
        if (name == "." || name == "..") continue;
        const std::string path = folder + '/' + d->d_name;
        // A symbolic link to a folder is not DT_DIR, so it goes to LookUp, which drops it; the
        // walk therefore cannot loop through links. The length test keeps size() - 4 from wrapping
        // on short names.
        if (d->d_type == DT_DIR) Walk(path, count);
        else if (!(name.size() >= 4 && name.substr(name.size() - 4) == ".txt")) LookUp(path, count);
    }
    ::closedir(dir);
}

bool WriteOne(const std::string& folder, const std::string& name, const std::string& bytes)
{
    const std::string temporary = folder + "/" + name + ".~new";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    // A short write counts as failure, not as something to continue.
    const bool ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) && ::fsync(fd) == 0;
    // close comes first so the descriptor is released even after a failed write; rename runs only
    // when all else succeeded, leaving the former file intact otherwise.
    return (::close(fd) == 0) && ok && ::rename(temporary.c_str(), (folder + "/" + name).c_str()) == 0;
}

} // namespace

std::string ReadWholeFile(const std::string& path)
{
    std::string bytes;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return bytes;
    struct stat st {};
    if (::fstat(fd, &st) == 0) bytes.reserve(static_cast<std::size_t>(st.st_size));
    char buf[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        bytes.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return bytes;
}

BaselineCount ReadCatalogBaseline(const std::string& catalogFile, const std::string& archiveFile)
{
    BaselineCount count;
    const std::string catalog = ReadWholeFile(catalogFile);
    count.bytes += ReadWholeFile(archiveFile).size();
    std::size_t start = 0;
    std::string path;
    while (start < catalog.size()) {
        std::size_t end = catalog.find_first_of("\r\n", start);
        if (end == std::string::npos) end = catalog.size();
        // Either character ends a line, so "\r\n" yields an empty piece that is skipped: in
        // "a\r\nb" the pieces start at 0, 2 and 3, and the one at 2 is empty.
        if (end > start) {
            path.assign(catalog, start, end - start);
            LookUp(path, count);
        }
        start = end + 1;
    }
    return count;
}

BaselineCount WalkBaseline(const std::string& folder)
{
    BaselineCount count;
    Walk(folder, count);
    return count;
}

bool WriteBaseline(const std::string& folder, const std::string& catalogBytes, const std::string& archiveBytes,
                   const std::string& stateBytes)
{
    // The first failure stops the rest, but files already renamed stay replaced.
    return WriteOne(folder, "baseline.ini", catalogBytes) && WriteOne(folder, "baseline.arc", archiveBytes) &&
           (stateBytes.empty() || WriteOne(folder, "baseline.state", stateBytes));
}
