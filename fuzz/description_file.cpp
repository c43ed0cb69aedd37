// A description file of any bytes: the label is its first line, and the description text
// decodes to exactly the lines after it.
#include "catalog/description.h"
#include "catalog/line_file.h"
#include "fuzz_file.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string path = fuzz::WriteInput(data, size);
    const catalog::Description d = catalog::ReadDescriptionFile(path);
    const auto lines = catalog::SplitLines(std::string_view(reinterpret_cast<const char*>(data), size));
    if (lines.empty()) {
        if (!d.label.empty() || !d.text.empty()) abort();
        return 0;
    }
    if (d.label != lines[0]) abort();
    if (catalog::DecodeDescriptionText(d.text) != std::vector<std::string>(lines.begin() + 1, lines.end())) abort();
    return 0;
}
