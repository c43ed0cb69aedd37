#pragma once
// The fuzz input as a real file, for the readers that take a path: one file in a private folder
// (on tmpfs when there is one), rewritten for every input.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace fuzz {

// Made on first use, removed with everything in it when the run ends.
class Scratch {
public:
    Scratch()
    {
        path_ = (access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") + std::string("/polochnik_fuzz_XXXXXX");
        if (!mkdtemp(path_.data())) abort();
    }
    ~Scratch() { std::filesystem::remove_all(path_); }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

inline const std::string& Folder()
{
    static const Scratch scratch;
    return scratch.path();
}

inline std::string WriteInput(const std::uint8_t* data, std::size_t size, const char* name = "input.txt")
{
    const std::string path = Folder() + "/" + name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!out.flush()) abort();
    return path;
}

} // namespace fuzz
