// A catalog file of any bytes: its lines hold no break and no NUL, and written back they read
// as the same lines.
#include "catalog/line_file.h"
#include "fuzz_file.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto lines = catalog::LoadFromFile(fuzz::WriteInput(data, size));
    for (const std::string& line : lines)
        if (line.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) abort();
    if (catalog::SplitLines(catalog::JoinLines(lines)) != lines) abort();
    return 0;
}
