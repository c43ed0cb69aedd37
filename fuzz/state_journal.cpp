// A journal of any records after the head of a small state: the replay never reads past its
// bytes, applies only whole records that fit, and leaves a state that writes and reads back as
// itself. Each input is tried as records and also with each record's checksum made right, so the
// checks behind the checksums are reached too.
#include "catalog/codec.h"
#include "catalog/error.h"
#include "catalog/state_file.h"
#include "catalog/state_journal.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

catalog::SessionState Base()
{
    catalog::SessionState s;
    s.files = {{"/a/one.doc", 1, -1, false, "L", "d"}, {"/b/two.doc", 2, 5, true, "", ""}, {"/a/three.doc", 3, 0, false, "", ""}};
    s.archive = {{"x.doc", "1,00", "", ""}, {"y.doc", "2,00", "d", "l"}};
    return s;
}

void Check(const std::string& records)
{
    const catalog::SessionState base = Base();
    const std::uint64_t sum = catalog::StateFileChecksum(catalog::StateFileBytes(base));
    catalog::SessionState state = base;
    const catalog::JournalReplay replay = catalog::ReplayJournal(catalog::JournalHead(sum) + records, sum, state);
    if (replay.otherState) abort();
    if (replay.records == 0 && !(state == base)) abort();
    const std::string written = catalog::StateFileBytes(state);
    if (!(catalog::ParseStateFile(written, "polochnik.state") == state)) abort();
}

// The records with their lengths kept and each checksum made right for its body.
std::string Sealed(std::string bytes)
{
    for (std::size_t at = 0; at + 4 <= bytes.size();) {
        std::uint32_t n = 0;
        for (int k = 3; k >= 0; --k) n = (n << 8) | static_cast<unsigned char>(bytes[at + k]);
        if (n == 0 || bytes.size() - at - 4 < std::size_t(n) + 8) break;
        const std::uint64_t sum = catalog::StateChecksum(std::string_view(bytes).substr(at + 4, n));
        for (int k = 0; k < 8; ++k) bytes[at + 4 + n + k] = static_cast<char>(sum >> (8 * k));
        at += 4 + std::size_t(n) + 8;
    }
    return bytes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    Check(bytes);
    Check(Sealed(bytes));
    return 0;
}
