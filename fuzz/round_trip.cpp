// Any list of lines without CR, LF and NUL (the lines a line file can hold): decoding the
// encoding gives the lines back, and a description file written with a label and those lines
// reads back as the same label and lines. The input is cut into the label and the lines at
// every LF; CR and NUL are dropped.
#include "catalog/description.h"
#include "catalog/line_file.h"
#include "fuzz_file.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::vector<std::string> lines(1);
    for (std::size_t i = 0; i < size; ++i) {
        const char c = static_cast<char>(data[i]);
        if (c == '\n') lines.emplace_back();
        else if (c != '\r' && c != '\0') lines.back() += c;
    }
    const std::string label = lines.front();
    lines.erase(lines.begin());

    const std::string text = catalog::EncodeDescriptionText(lines);
    if (catalog::DecodeDescriptionText(text) != lines) abort();

    std::vector<std::string> file = {label};
    file.insert(file.end(), lines.begin(), lines.end());
    const std::string path = fuzz::Folder() + "/written.txt";
    catalog::SaveToFile(path, file);
    const catalog::Description d = catalog::ReadDescriptionFile(path);
    if (d.label != label || d.text != text) abort();
    if (catalog::DecodeDescriptionText(d.text) != lines) abort();
    return 0;
}
