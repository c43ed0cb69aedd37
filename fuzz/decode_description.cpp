// Description text from the outside (an archive file's third line): decoding never fails, and
// what it gives encodes to a text that decodes to the same lines.
#include "catalog/description.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto lines = catalog::DecodeDescriptionText(text);
    if (catalog::DecodeDescriptionText(catalog::EncodeDescriptionText(lines)) != lines) abort();
    return 0;
}
