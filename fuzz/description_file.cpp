// A description file of any bytes: the label is its first line, and the description text
// decodes to exactly the lines after it, read in the file's form (Windows-1251, or UTF-8 with or
// without the mark). Written back in its own form, or as a new file, every file reads back as the
// same lines, and a UTF-8 file stays UTF-8.
#include "catalog/description.h"
#include "catalog/line_file.h"
#include "fuzz_file.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using Encoding = catalog::DescriptionForm::Encoding;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::string path = fuzz::WriteInput(data, size);
    const catalog::Description d = catalog::ReadDescriptionFile(path);
    const catalog::DescriptionContent content = catalog::ReadDescriptionBytes(input);
    const auto& lines = content.lines;
    if (content.form.encoding == Encoding::Cp1251 && lines != catalog::SplitLines(input)) abort();
    if (lines.empty()) {
        if (!d.label.empty() || !d.text.empty()) abort();
        return 0;
    }
    if (d.label != lines[0]) abort();
    if (catalog::DecodeDescriptionText(d.text) != std::vector<std::string>(lines.begin() + 1, lines.end())) abort();
    for (const auto& form : {std::optional<catalog::DescriptionForm>(content.form), std::optional<catalog::DescriptionForm>()}) {
        const catalog::DescriptionContent back =
            catalog::ReadDescriptionBytes(catalog::DescriptionFileBytes(catalog::JoinLines(lines), form));
        if (back.lines != lines) abort();
        if (form && form->encoding != Encoding::Cp1251 && back.form != content.form) abort();
    }
    return 0;
}
