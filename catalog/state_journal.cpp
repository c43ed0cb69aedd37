/*
 * Builds the records of the change journal and replays them onto a state read from the state file.
 * Each maker returns one framed record (length, kind and contents, checksum) for the caller to
 * append after the head, which ties the journal to one state file by its checksum. Replay walks
 * the records in order, checks and reads each one whole, applies it, and stops at the first that
 * fails; what was applied before stays. Positions and old counts in a record refer to the lists as
 * the earlier records left them, so records must be appended in the order the changes were made.
 */
#include "catalog/state_journal.h"

#include "catalog/state_file.h"

#include "catalog/error.h"
#include "catalog/state_bytes.h"

namespace catalog {

using namespace state_bytes;

namespace {

constexpr std::string_view kJournalMagic = "POLOCHNIK-JOURN\n";
// These numbers are stored in the journal, so changing one would make existing journals read as
// something else.
enum JournalKind : unsigned char {
    kAppendRows = 1, kChangeRows = 2, kMoveRows = 3, kMoveEntries = 4, kAppendEntries = 5, kEnd = 6, kEnding = 7,
    kFilesMoving = 8, kFilesMoved = 9
};

// A record's bytes: its length, its body as fill writes it, the body's checksum.
template <class Fill>
std::string Record(JournalKind kind, Fill&& fill)
{
    // The body is built first because its length, which goes in front, is known only afterwards.
    std::string body;
    {
        Writer to([&](std::string_view piece) { body += piece; });
        const char k = static_cast<char>(kind);
        to.Raw(std::string_view(&k, 1));
        fill(to);
        to.Finish(); // the checksum after the body
    }
    // The length counts the kind byte but not the checksum, so it is at least 1; Replay relies on
    // that when it takes 0 for a broken record.
    const std::size_t n = body.size() - kChecksumSize;
    Fits(n);
    std::string out(4, '\0');
    // Lowest byte first: a length of 300 is stored as 44, 1, 0, 0.
    for (int k = 0; k < 4; ++k) out[static_cast<std::size_t>(k)] = static_cast<char>(n >> (8 * k));
    return out + body;
}

// Puts the rows or entries in their new places; false when the places do not fit (a place past
// the new count, two rows in one place, a place left empty).
template <class Items>
bool Move(Items& items, const std::vector<int>& newRow, std::size_t newCount)
{
    // A move can drop or reorder items but not add any, so the new count may not exceed the old
    // one.
    if (newRow.size() != items.size() || newCount > items.size()) return false;
    // Checked whole before anything moves: a record that does not fit leaves the items as they were.
    std::vector<char> filled(newCount, 0);
    std::size_t count = 0;
    for (int to : newRow) {
        if (to < 0) continue;
        // Refuses a place past the end and a place already taken, which would lose an item.
        if (static_cast<std::size_t>(to) >= newCount || filled[static_cast<std::size_t>(to)]) return false;
        filled[static_cast<std::size_t>(to)] = 1;
        ++count;
    }
    // With no place taken twice and none out of range, equal counts mean that every place is
    // filled.
    if (count != newCount) return false;
    // With places {1, -1, 0} and a new count of 2, the items A, B, C become C, A.
    Items moved(newCount);
    for (std::size_t r = 0; r < newRow.size(); ++r)
        if (newRow[r] >= 0) moved[static_cast<std::size_t>(newRow[r])] = std::move(items[r]);
    items = std::move(moved);
    return true;
}

// Gives both stored forms back as one list of new places, -1 for a row gone. When fits comes back
// false the list is of no use and the reader may stand mid-record. The new count is passed on as
// read; Move compares it with the places.
std::vector<int> ReadMove(Reader& from, std::size_t oldCount, std::size_t& newCount, bool& fits)
{
    // The record must have been made for a list of just this length, otherwise its positions mean
    // other rows.
    fits = from.U32() == oldCount;
    newCount = from.U32();
    std::vector<int> newRow;
    if (!fits) return newRow;
    const unsigned char form = from.Flag() ? 1 : 0;
    if (form == 1) {
        if (from.Count(4) != oldCount) {
            fits = false;
            return newRow;
        }
        newRow.resize(oldCount);
        for (int& to : newRow) to = from.I32();
        return newRow;
    }
    // Zero marks a row that stays until the numbering below; the runs then overwrite the removed
    // rows with -1.
    newRow.assign(oldCount, 0);
    const std::uint32_t runs = from.Count(8);
    for (std::uint32_t k = 0; k < runs; ++k) {
        // Held in 64 bits so that the sum below cannot wrap: 4294967295 and 2 make 4294967297,
        // which is refused, where 32 bits would give 1.
        const std::uint64_t first = from.U32(), count = from.U32();
        if (first + count > oldCount) {
            fits = false;
            return newRow;
        }
        for (std::uint64_t r = first; r < first + count; ++r) newRow[r] = -1;
    }
    // Rows that stay get consecutive places. Five rows with the run (1, 2) stand as 0, -1, -1, 0,
    // 0 and become 0, -1, -1, 1, 2.
    int next = 0;
    for (int& to : newRow)
        if (to == 0) to = next++;
    return newRow;
}

} // namespace

// Replay compares these bytes with the journal's start and patches the version at its fixed offset
// right after the magic, so the order of the three parts matters.
std::string JournalHead(std::uint64_t stateChecksum)
{
    std::string out(kJournalMagic);
    for (int k = 0; k < 4; ++k) out += static_cast<char>(kStateFileVersion >> (8 * k));
    for (int k = 0; k < 8; ++k) out += static_cast<char>(stateChecksum >> (8 * k));
    return out;
}

std::string JournalAppendRows(const std::vector<StateRow>& rows)
{
    return Record(kAppendRows, [&](Writer& to) {
        // A count that does not fit throws out of Record, so no part of a record reaches the
        // caller.
        Fits(rows.size());
        to.U32(static_cast<std::uint32_t>(rows.size()));
        for (const StateRow& r : rows) WriteRow(to, r);
    });
}

// The rows replace as many existing ones from first on: first 5 with three rows covers rows 5, 6
// and 7. Replay refuses a range that goes past the end of the list.
std::string JournalChangeRows(std::size_t first, const std::vector<StateRow>& rows)
{
    return Record(kChangeRows, [&](Writer& to) {
        Fits(first);
        Fits(rows.size());
        to.U32(static_cast<std::uint32_t>(first));
        to.U32(static_cast<std::uint32_t>(rows.size()));
        for (const StateRow& r : rows) WriteRow(to, r);
    });
}

std::string JournalMoveRows(bool archive, const std::vector<int>& newRow)
{
    return Record(archive ? kMoveEntries : kMoveRows, [&](Writer& to) {
        Fits(newRow.size());
        std::size_t newCount = 0;
        bool inOrder = true;
        // One pass counts the rows that stay and sees whether they keep their order: {0, -1, 1}
        // does, with a count of 2, while {1, 0} does not.
        for (int r : newRow) {
            if (r < 0) continue;
            if (static_cast<std::size_t>(r) != newCount) inOrder = false;
            ++newCount;
        }
        to.U32(static_cast<std::uint32_t>(newRow.size()));
        to.U32(static_cast<std::uint32_t>(newCount));
        // The form byte tells ReadMove which of the two layouts follows.
        to.U8(!inOrder);
        if (!inOrder) {
            // A sort: every row's place.
            to.Ints(newRow);
            return;
        }
        // Rows struck out: the runs of them, a few bytes however long the list.
        std::vector<std::pair<std::uint32_t, std::uint32_t>> runs;
        for (std::size_t r = 0; r < newRow.size();) {
            if (newRow[r] >= 0) {
                ++r;
                continue;
            }
            // Finds the end of a run of removed rows: {0, -1, -1, 1, -1} gives the runs (1, 2) and
            // (4, 1). A list with nothing removed gives no runs.
            std::size_t end = r;
            while (end < newRow.size() && newRow[end] < 0) ++end;
            runs.emplace_back(static_cast<std::uint32_t>(r), static_cast<std::uint32_t>(end - r));
            r = end;
        }
        to.U32(static_cast<std::uint32_t>(runs.size()));
        for (const auto& [first, count] : runs) {
            to.U32(first);
            to.U32(count);
        }
    });
}

// Replay picks the two sums out of the body by position, straight after the kind byte, so their
// order and width are fixed.
std::string JournalEnding(std::uint64_t catalogChecksum, std::uint64_t archiveChecksum)
{
    return Record(kEnding, [&](Writer& to) {
        to.U64(catalogChecksum);
        to.U64(archiveChecksum);
    });
}

std::string JournalFilesMoving(const FilesMoving& moving)
{
    return Record(kFilesMoving, [&](Writer& to) {
        // Moving to the Archive gives 1 and copying 2, so both together give 3. The field
        // archiveBefore is not written; Replay fills it from the list as it stands at this record.
        const char flags = static_cast<char>((moving.toArchive ? 1 : 0) | (moving.copy ? 2 : 0));
        to.Raw(std::string_view(&flags, 1));
        Fits(moving.paths.size());
        to.U32(static_cast<std::uint32_t>(moving.paths.size()));
        for (const auto& [from, into] : moving.paths) {
            to.Str(from);
            to.Str(into);
        }
    });
}

std::string JournalFilesSent(bool toArchive, bool copy, const std::string& folder,
                             const std::vector<std::vector<std::string>>& groups)
{
    return Record(kFilesMoving, [&](Writer& to) {
        // Bit 4 tells Replay that one folder and the old paths follow in place of pairs, so the
        // folder is stored once however many files are sent.
        const char flags = static_cast<char>((toArchive ? 1 : 0) | (copy ? 2 : 0) | 4);
        to.Raw(std::string_view(&flags, 1));
        to.Str(folder);
        Fits(groups.size());
        to.U32(static_cast<std::uint32_t>(groups.size()));
        // Only the first path of a group is stored; the others do not come back from a replay.
        for (const std::vector<std::string>& group : groups) to.Str(group.empty() ? std::string() : group[0]);
    });
}

std::string JournalFilesMoved()
{
    // The body is the kind byte alone, which makes this the shortest record: 4 + 1 + 8 = 13 bytes.
    return Record(kFilesMoved, [](Writer&) {});
}

std::string JournalEnd(const SessionHead& head)
{
    // The head's fields are written whole, not as differences, because Replay puts them in place
    // of the old ones.
    return Record(kEnd, [&](Writer& to) { WriteHeadFields(to, head); });
}

std::string JournalAppendEntries(const std::vector<ArchiveEntry>& entries)
{
    return Record(kAppendEntries, [&](Writer& to) {
        Fits(entries.size());
        to.U32(static_cast<std::uint32_t>(entries.size()));
        for (const ArchiveEntry& e : entries) WriteEntry(to, e);
    });
}

namespace {

// One body serves both states: rows are read into the state's own row type, whether that owns its
// texts or views them.
template <class State>
JournalReplay Replay(std::string_view journal, std::uint64_t stateChecksum, State& state)
{
    using Row = typename decltype(state.files)::value_type;
    JournalReplay out;
    // A journal of this version, or of an earlier one beside a state file of that version.
    std::string head = JournalHead(stateChecksum);
    std::uint32_t version = kStateFileVersion;
    // Tries the current version first and then each older one, changing only the version bytes.
    // When none matches, version ends one below the oldest, which the test after the loop looks
    // for.
    for (; version >= kOldestStateFileVersion; --version) {
        for (int k = 0; k < 4; ++k) head[kJournalMagic.size() + k] = static_cast<char>(version >> (8 * k));
        // A journal shorter than the head, an empty one included, cannot match and is reported as
        // belonging to another state.
        if (journal.substr(0, head.size()) == head) break;
    }
    if (version < kOldestStateFileVersion) {
        out.otherState = true;
        return out;
    }
    const std::string shown; // the journal's errors only stop the replay; they name nothing
    std::string_view rest = journal.substr(head.size());
    while (!rest.empty()) {
        if (rest.size() < 4) {
            out.cutShort = true;
            break;
        }
        Reader length(rest.substr(0, 4), shown);
        const std::uint32_t n = length.U32();
        // The length is not covered by the checksum, so it is held against the bytes left before
        // anything is cut out by it.
        if (n == 0 || rest.size() - 4 < std::size_t(n) + kChecksumSize) {
            out.cutShort = true;
            break;
        }
        const std::string_view body = rest.substr(4, n);
        Reader sum(rest.substr(4 + n, kChecksumSize), shown);
        if (sum.U64() != StateChecksum(body)) {
            // The last record cut off mid-way, or damage: either way nothing after it is sure.
            out.cutShort = rest.size() == 4 + std::size_t(n) + kChecksumSize;
            out.damaged = !out.cutShort;
            break;
        }
        // A record that does not fit changes nothing.
        bool fits = true;
        try {
            Reader from(body.substr(1), shown);
            // Rows are laid out as in the matched version, so the reader must know it before
            // ReadRow runs.
            from.version = version;
            // Read whole first, the bytes checked to the end, and only then applied.
            const auto kind = static_cast<unsigned char>(body[0]);
            std::vector<Row> rows;
            std::vector<ArchiveEntry> entries;
            std::vector<int> newRow;
            std::uint64_t first = 0;
            std::size_t newCount = 0;
            SessionHead ended;
            FilesMoving moving;
            switch (kind) {
            case kAppendRows:
            case kChangeRows:
                if (kind == kChangeRows) first = from.U32();
                rows.resize(from.Count(RowMin(version)));
                for (Row& r : rows) ReadRow(from, r);
                // Appended rows fit a list of any length; changed rows must lie wholly inside the
                // present one.
                fits = kind == kAppendRows || first + rows.size() <= state.files.size();
                break;
            case kMoveRows:
            case kMoveEntries:
                // The length passed is that of the list as replayed so far, which is what the
                // record's old count was taken from.
                newRow = ReadMove(from, kind == kMoveEntries ? state.archive.size() : state.files.size(), newCount, fits);
                break;
            case kAppendEntries:
                entries.resize(from.Count(kArchiveMin));
                for (ArchiveEntry& e : entries) ReadEntry(from, e);
                break;
            case kEnd: ReadHeadFields(from, ended, shown); break;
            case kEnding: // read below, once it is known to fit
                // Both sums are read here just to move the reader on, so that the check for bytes
                // left over finds none.
                from.U64();
                from.U64();
                break;
            case kFilesMoving: {
                const unsigned char flags = from.U8();
                // Flags above 7 carry a bit with no meaning here, so the record is refused, not
                // half understood.
                fits = flags <= 7;
                moving.toArchive = (flags & 1) != 0;
                moving.copy = (flags & 2) != 0;
                if (flags & 4) {
                    std::string_view folder;
                    from.PathStr(folder);
                    fits = fits && folder.back() == '/';
                    moving.paths.resize(from.Count(4));
                    for (auto& [old, now] : moving.paths) {
                        from.PathStr(old);
                        now.assign(folder);
                        // The new path is the folder plus what follows the last slash: "/a/b.txt"
                        // sent into "/c/" becomes "/c/b.txt". A path with no slash is taken whole,
                        // since npos + 1 is 0.
                        now.append(old.substr(old.rfind('/') + 1));
                    }
                } else {
                    moving.paths.resize(from.Count(8));
                    for (auto& [old, now] : moving.paths) {
                        from.PathStr(old);
                        from.PathStr(now);
                    }
                }
                // Earlier records are already applied, so this is the Archive's length at the
                // moment the move began.
                moving.archiveBefore = state.archive.size();
                break;
            }
            case kFilesMoved: break;
            default: fits = false;
            }
            // Bytes left over mean the contents are not what the kind says, even though the
            // checksum matched.
            if (fits && from.Left() != 0) fits = false;
            // Applying is a second switch so that a record that fails halfway through its reading
            // has not touched the state.
            if (fits) switch (kind) {
                case kAppendRows:
                    state.files.insert(state.files.end(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
                    break;
                case kChangeRows:
                    std::move(rows.begin(), rows.end(), state.files.begin() + static_cast<std::ptrdiff_t>(first));
                    break;
                // Move can still refuse the places, and then leaves the list as it was.
                case kMoveRows: fits = Move(state.files, newRow, newCount); break;
                case kMoveEntries: fits = Move(state.archive, newRow, newCount); break;
                case kEnd:
                    // Replaces the head part alone; the rows and entries keep what the earlier
                    // records made of them.
                    static_cast<SessionHead&>(state) = std::move(ended);
                    out.moving.clear();
                    break;
                case kEnding: break;
                // Several moves may be open at once; one later kFilesMoved or kEnd record closes
                // them all.
                case kFilesMoving: out.moving.push_back(std::move(moving)); break;
                case kFilesMoved: out.moving.clear(); break;
                // Reached by kAppendEntries alone: the other known kinds have their own case and
                // an unknown one has already failed.
                default:
                    state.archive.insert(state.archive.end(), std::make_move_iterator(entries.begin()),
                                         std::make_move_iterator(entries.end()));
                }
        } catch (const Error&) {
            // An Error comes from reading, before the state is changed, so it is treated like any
            // record that does not fit.
            fits = false;
        }
        if (!fits) {
            out.damaged = true;
            break;
        }
        // A change after the last end: the run that made it did not end normally.
        const auto kind = static_cast<unsigned char>(body[0]);
        // An end record brings its own flag with the head fields, so it is left out here; kEnding
        // counts as a change like the rest.
        if (kind != kEnd) state.endedNormally = false;
        // Cleared at every applied record, so the two sums survive only when the last one applied
        // is kEnding.
        out.endingCatalog.reset();
        out.endingArchive.reset();
        if (kind == kEnding) {
            // Offset 1 skips the kind byte and offset 9 the first sum; the body is known to hold
            // both because they were read above.
            out.endingCatalog = Load64(reinterpret_cast<const unsigned char*>(body.data() + 1));
            out.endingArchive = Load64(reinterpret_cast<const unsigned char*>(body.data() + 9));
        }
        ++out.records;
        // Steps over the length, the body and its checksum to the next record.
        rest.remove_prefix(4 + n + kChecksumSize);
    }
    return out;
}

} // namespace

JournalReplay ReplayJournal(std::string_view journal, std::uint64_t stateChecksum, SessionState& state)
{
    return Replay(journal, stateChecksum, state);
}

// Both the state file's bytes and the journal's must outlive the state, since its rows may point
// into either.
JournalReplay ReplayJournal(std::string_view journal, std::uint64_t stateChecksum, SessionStateView& state)
{
    return Replay(journal, stateChecksum, state);
}

} // namespace catalog
