// A state file of any bytes: either it is refused with the core's error, or the state it gives
// writes back as exactly those bytes (a file of an earlier version: as this version's bytes, which
// read back as the same state and write back as themselves) and reads back as the same state. Each input is tried as it
// is and with its checksum made right, so the checks behind the checksum are reached too.
#include "catalog/error.h"
#include "catalog/state_file.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

void Check(std::string_view bytes)
{
    catalog::SessionState state;
    try {
        state = catalog::ParseStateFile(bytes, "polochnik.state");
    } catch (const catalog::Error& e) {
        if (e.Message().find("polochnik.state") == std::string::npos) abort();
        return;
    }
    const std::string written = catalog::StateFileBytes(state);
    // An earlier version is upgraded: only this version's bytes are written.
    if (catalog::StateFileVersion(bytes) == catalog::kStateFileVersion ? written != bytes
                                                                       : catalog::StateFileVersion(written) != catalog::kStateFileVersion)
        abort();
    const catalog::SessionState reread = catalog::ParseStateFile(written, "polochnik.state");
    if (!(reread == state)) abort();
    if (catalog::StateFileBytes(reread) != written) abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    Check(bytes);
    if (size >= 8) {
        std::string sealed(bytes);
        const std::uint64_t sum = catalog::StateChecksum(bytes.substr(0, size - 8));
        for (int k = 0; k < 8; ++k) sealed[size - 8 + k] = static_cast<char>(sum >> (8 * k));
        Check(sealed);
    }
    return 0;
}
