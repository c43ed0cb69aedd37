/*
 * Turns a session state into the state file's bytes and turns such bytes back into a state.
 * Whole-state writing and the piecewise stream share the same head, row and entry writers, so both
 * give one layout; a stream's caller must keep the order head, rows, entry count, entries, finish.
 * Reading checks the magic and version first, then parses the body while its checksum is worked
 * out, on a second thread when the body is large. The state is returned once that sum equals the
 * one stored at the end; every other outcome is an exception.
 */
#include "catalog/state_file.h"

#include "catalog/codec.h"
#include "catalog/error.h"
#include "catalog/state_bytes.h"

#include <new>
#include <system_error>
#include <thread>

#include <sys/stat.h>

namespace catalog {

using namespace state_bytes;

// The running value starts as all ones and is inverted at the end, so CrcUpdate works on the bare
// register.
std::uint64_t StateChecksum(std::string_view bytes)
{
    return ~CrcUpdate(~0ull, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

std::uint32_t StateFileVersion(std::string_view stateFileBytes)
{
    // The magic is not looked at here, so bytes of a foreign file also yield a number; CheckHead
    // is what tells them apart.
    if (stateFileBytes.size() < kHeader) return 0;
    const auto* p = reinterpret_cast<const unsigned char*>(stateFileBytes.data() + kMagic.size());
    // The top byte is widened before its shift: as a plain int, a value of 128 or more shifted by
    // 24 would run into the sign bit. Bytes 3, 0, 0, 0 give 3.
    return p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t(p[3]) << 24);
}

// Takes the stored sum from the last bytes as it stands, without working it out again.
std::uint64_t StateFileChecksum(std::string_view stateFileBytes)
{
    if (stateFileBytes.size() < kChecksumSize) return 0;
    return Load64(reinterpret_cast<const unsigned char*>(stateFileBytes.data() + stateFileBytes.size() - kChecksumSize));
}

namespace {

// The file's size, after checking that every count and length fits its field.
std::size_t StateFileSize(const SessionState& state)
{
    auto fits = [](std::size_t n) { Fits(n); };
    const WindowPlace& w = state.window;
    fits(state.files.size());
    fits(state.archive.size());
    fits(w.filesColumns.size());
    fits(w.archiveColumns.size());
    // Each column width takes four bytes, so three Files columns and two Archive columns add 20.
    std::size_t size = kSmallest + 4 * (w.filesColumns.size() + w.archiveColumns.size());
    for (const StateRow& r : state.files) {
        fits(r.path.size());
        fits(r.label.size());
        fits(r.description.size());
        size += kRowMin + r.path.size() + r.label.size() + r.description.size();
    }
    for (const ArchiveEntry& e : state.archive) {
        fits(e.name.size());
        fits(e.sizeText.size());
        fits(e.description.size());
        fits(e.label.size());
        size += kArchiveMin + e.name.size() + e.sizeText.size() + e.description.size() + e.label.size();
    }
    return size;
}

void WriteHead(Writer& to, const SessionHead& state, std::size_t rows)
{
    const WindowPlace& w = state.window;
    // Checked again because a stream's caller does not come by way of StateFileSize, and checked
    // before the magic so that a count that is too large stops the head before it is begun.
    Fits(rows);
    Fits(w.filesColumns.size());
    Fits(w.archiveColumns.size());
    to.Raw(kMagic);
    to.U32(kStateFileVersion);
    WriteHeadFields(to, state);
    to.Raw(kFilesTag);
    to.U32(static_cast<std::uint32_t>(rows));
}

// The tag follows the last row directly, so this comes after exactly as many rows as the head
// announced.
void WriteEntries(Writer& to, std::size_t entries)
{
    Fits(entries);
    to.Raw(kArchiveTag);
    to.U32(static_cast<std::uint32_t>(entries));
}

// The bytes, once StateFileSize has found that everything fits.
void Write(const SessionState& state, const StateSink& sink)
{
    Writer to(sink);
    WriteHead(to, state, state.files.size());
    for (const StateRow& r : state.files) WriteRow(to, r);
    WriteEntries(to, state.archive.size());
    for (const ArchiveEntry& e : state.archive) WriteEntry(to, e);
    to.Finish();
}

} // namespace

void StreamStateFileBytes(const SessionState& state, const StateSink& sink)
{
    // The size is dropped; the call is made for its exceptions, which must come before the sink is
    // given its first piece.
    StateFileSize(state);
    Write(state, sink);
}

std::string StateFileBytes(const SessionState& state)
{
    std::string out;
    // One reservation for the whole file spares the string from growing, and copying itself, as
    // the pieces arrive.
    out.reserve(StateFileSize(state));
    Write(state, [&](std::string_view piece) { out += piece; });
    return out;
}

// Holds the one Writer that lives across the calls, so that all the parts go into a single run of
// bytes with a single checksum.
struct StateFileStream::Impl {
    explicit Impl(StateSink sink) : to(std::move(sink)) {}
    Writer to;
};

StateFileStream::StateFileStream(StateSink sink) : impl_(std::make_unique<Impl>(std::move(sink))) {}
// Defaulted here, not in the header, because unique_ptr can delete Impl only where it is a
// complete type.
StateFileStream::~StateFileStream() = default;
// The count is written ahead of the rows, so the caller must know it beforehand; nothing here
// compares it with the calls to Row that follow.
void StateFileStream::Head(const SessionHead& head, std::size_t rows) { WriteHead(impl_->to, head, rows); }
void StateFileStream::Row(const StateRow& row) { WriteRow(impl_->to, row); }
void StateFileStream::Entries(std::size_t entries) { WriteEntries(impl_->to, entries); }
void StateFileStream::Entry(const ArchiveEntry& entry) { WriteEntry(impl_->to, entry); }
void StateFileStream::Finish() { impl_->to.Finish(); }

FileIdentity IdentityOf(const std::string& nativePath)
{
    struct stat st {};
    // Any failure of stat, a missing file or a folder that may not be searched alike, gives the
    // empty identity and no exception.
    if (::stat(nativePath.c_str(), &st) != 0) return {};
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
            static_cast<std::uint64_t>(st.st_size),
            static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
            static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec};
}

namespace {

// The checksum of bytes, summed on a thread of its own when they are many.
class ChecksumBeside {
public:
    explicit ChecksumBeside(std::string_view bytes)
    {
        // From 4 MiB up a thread is started; smaller input is summed before the constructor
        // returns.
        if (bytes.size() >= (std::size_t(4) << 20)) {
            try {
                // The thread holds this object's address and a view of the bytes, so neither may
                // move or go away before the join.
                thread_ = std::thread([this, bytes] { sum_ = StateChecksum(bytes); });
                return;
            } catch (const std::system_error&) {
                // no thread to be had: summed here
            }
        }
        sum_ = StateChecksum(bytes);
    }
    ~ChecksumBeside()
    {
        // Destroying a thread that is still joinable ends the program, so an exception that leaves
        // without asking for the sum must join here.
        if (thread_.joinable()) thread_.join();
    }
    std::uint64_t Get()
    {
        // The join also makes the thread's write to sum_ visible here; a second call finds nothing
        // to join and returns the same value.
        if (thread_.joinable()) thread_.join();
        return sum_;
    }

private:
    std::uint64_t sum_ = 0;
    std::thread thread_;
};

// The magic and the version: refused, or the version.
std::uint32_t CheckHead(std::string_view bytes, const std::string& shownPath)
{
    if (bytes.empty()) Refuse(shownPath, "он пуст");
    // Only the bytes present are compared, so a file holding just "POLOCHNIK-" is reported as cut
    // short, not as another program's.
    const std::size_t head = std::min(bytes.size(), kMagic.size());
    if (bytes.substr(0, head) != kMagic.substr(0, head)) Refuse(shownPath, "это не файл состояния программы");
    if (bytes.size() < kHeader) Refuse(shownPath, "он обрезан");
    Reader header(bytes.substr(kMagic.size(), 4), shownPath);
    const std::uint32_t version = header.U32();
    if (version < kOldestStateFileVersion || version > kStateFileVersion)
        Refuse(shownPath, "он другой версии (" + std::to_string(version) + "), а программа читает версию " +
                              std::to_string(kStateFileVersion));
    return version;
}

template <class State>
State Parse(std::string_view bytes, const std::string& shownPath)
{
    const std::uint32_t version = CheckHead(bytes, shownPath);
    // Must come before the checksum is split off, or the subtraction below could wrap round on a
    // tiny file.
    if (bytes.size() < kSmallest) Refuse(shownPath, "он обрезан");
    const std::string_view body = bytes.substr(0, bytes.size() - kChecksumSize);
    Reader tail(bytes.substr(body.size()), shownPath);
    const std::uint64_t expected = tail.U64();
    // A hundred megabytes are summed on a second core while the first reads them; nothing read
    // is handed on before the sum has matched, and a sum that does not match is what is said.
    ChecksumBeside sum(body);
    State state;
    try {
        using Row = typename decltype(state.files)::value_type;
        Reader from(body.substr(kHeader), shownPath);
        // ReadRow is given only the reader, so this is how it learns which fields an older
        // version's rows lack.
        from.version = version;
        ReadHeadFields(from, state, shownPath);

        from.Tag(kFilesTag);
        state.files.resize(from.Count(RowMin(version)));
        for (Row& r : state.files) ReadRow(from, r);

        from.Tag(kArchiveTag);
        state.archive.resize(from.Count(kArchiveMin));
        for (ArchiveEntry& e : state.archive) ReadEntry(from, e);
        // The entries must end exactly where the checksum begins.
        if (from.Left() != 0) Refuse(shownPath, "он повреждён: после конца лишние байты");
    } catch (const Error&) {
        // A reading error may be a mere result of damage, so the sum decides which message is
        // given; when it matches, the first error goes on unchanged.
        if (sum.Get() != expected) Refuse(shownPath, "он повреждён: контрольная сумма не сходится");
        throw;
    } catch (const std::bad_alloc&) {
        // A damaged count may ask for more than there is before the sum has been compared.
        if (sum.Get() != expected) Refuse(shownPath, "он повреждён: контрольная сумма не сходится");
        Refuse(shownPath, "для него не хватает памяти");
    }
    // A changed letter in a path still parses well, so a body read without error needs this
    // comparison too.
    if (sum.Get() != expected) Refuse(shownPath, "он повреждён: контрольная сумма не сходится");
    return state;
}

} // namespace

void CheckStateFileStart(std::string_view start, const std::string& shownPath)
{
    // The version is dropped, as only the refusal matters. A start shorter than the header is
    // refused as cut short, so the caller passes at least kStateFileStart bytes when the file has
    // them.
    CheckHead(start, shownPath);
}

SessionState ParseStateFile(std::string_view bytes, const std::string& shownPath)
{
    return Parse<SessionState>(bytes, shownPath);
}

// The buffer behind bytes must outlive the returned state.
SessionStateView ParseStateFileView(std::string_view bytes, const std::string& shownPath)
{
    return Parse<SessionStateView>(bytes, shownPath);
}

} // namespace catalog
