// The state file kept beside the catalog and archive files: what it writes reads back as the
// same state and the same bytes, and anything else, cut, flipped or foreign, is refused whole
// with a message naming the file.
#include "catalog/codec.h"
#include "catalog/error.h"
#include "catalog/state_file.h"
#include "catalog/state_journal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

using namespace catalog;

namespace {

std::string T(const char* utf8)
{
    return *Utf8ToText(utf8);
}

const std::string kShown = T("/home/u/Полочник/polochnik.state");

// Cyrillic, characters beyond the code page, empty texts, every field away from zero.
SessionState Full()
{
    SessionState s;
    s.files = {
        {T("/home/u/Документы/отчёт за год.doc"), 123456789012, 1700000000123456789, false, T("Работа"),
         T("Годовой отчёт, \"черновик\", 2-я редакция")},
        {T("/mnt/диск/日本/東京 ✓.jpg"), 0, 0, true, "", ""},
        {"/a", std::numeric_limits<std::int64_t>::max(), -1, false, T("Метка"), ""},
        {"/", std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::min(), true, "", T("только описание")},
    };
    s.archive = {
        {T("старый файл.txt"), T("1,21 Кб"), T("Описание, с запятой"), T("Архив")},
        {T("Straße ✓.odt"), "0", "", ""},
        {"", "", "", ""},
    };
    s.window = {true, -1920, 24, 1280, 800, true, {300, 80, 120, 0, 450}, {200, -1}};
    s.tellRemovedFiles = false;
    s.endedNormally = true;
    s.catalogFile = {0xFD01, 1234567890123ull, 98765, 1700000000123456789, -1};
    s.archiveFile = {0xFD01, 7, 0, -1700000000123456789, 1};
    return s;
}

SessionState Small()
{
    SessionState s;
    s.files = {{T("/home/u/а.doc"), 10, -1, true, "L", "d"}};
    s.archive = {{"n", "1", "d", "l"}};
    s.window = {true, 1, 2, 3, 4, false, {5}, {6}};
    return s;
}

// The bytes with their checksum made right again, so the checks behind it are reached.
std::string Sealed(std::string bytes)
{
    const std::uint64_t sum = StateChecksum(std::string_view(bytes).substr(0, bytes.size() - 8));
    for (int k = 0; k < 8; ++k) bytes[bytes.size() - 8 + k] = static_cast<char>(sum >> (8 * k));
    return bytes;
}

void PutU32(std::string& bytes, std::size_t at, std::uint32_t v)
{
    for (int k = 0; k < 4; ++k) bytes[at + k] = static_cast<char>(v >> (8 * k));
}

// The message the reader refused with; empty when it read the bytes.
std::string Refusal(std::string_view bytes)
{
    try {
        ParseStateFile(bytes, kShown);
    } catch (const Error& e) {
        return e.Message();
    }
    return {};
}

std::string Reason(const char* utf8)
{
    return T("Файл состояния «") + kShown + T("» не прочитан: ") + T(utf8);
}

} // namespace

TEST(StateFile, WrittenStateReadsBackAsItWasAndAsTheSameBytes)
{
    SessionState defaults;
    SessionState unknownWindow = Small();
    unknownWindow.window = {};
    unknownWindow.tellRemovedFiles = true;
    unknownWindow.endedNormally = false;
    const struct {
        const char* name;
        SessionState state;
    } cases[] = {{"nothing at all", defaults}, {"every kind of text", Full()}, {"no window place", unknownWindow}};
    for (const auto& c : cases) {
        const std::string bytes = StateFileBytes(c.state);
        const SessionState back = ParseStateFile(bytes, kShown);
        EXPECT_EQ(back, c.state) << c.name;
        EXPECT_EQ(StateFileBytes(back), bytes) << c.name;
    }
    const SessionState back = ParseStateFile(StateFileBytes(Full()), kShown);
    EXPECT_EQ(back.files[1].path, Full().files[1].path); // the escapes kept as bytes
    EXPECT_TRUE(HasEscapes(back.files[1].path));
    EXPECT_FALSE(back.tellRemovedFiles);
    EXPECT_TRUE(back.endedNormally);
    EXPECT_EQ(back.window.archiveColumns, (std::vector<int>{200, -1}));
}

// In pieces, as a writer thread sends them: none too big, together the same bytes, a text longer
// than a piece split across pieces.
TEST(StateFile, PiecesMakeTheSameBytes)
{
    SessionState big = Full();
    big.files[0].description = std::string(2 * kStatePiece + 3, 'd');
    big.archive[1].name = std::string(kStatePiece, 'n');
    std::string joined;
    std::size_t pieces = 0;
    StreamStateFileBytes(big, [&](std::string_view piece) {
        EXPECT_LE(piece.size(), kStatePiece);
        EXPECT_FALSE(piece.empty());
        joined += piece;
        ++pieces;
    });
    EXPECT_EQ(joined, StateFileBytes(big));
    EXPECT_GE(pieces, 4u);
    EXPECT_EQ(ParseStateFile(joined, kShown), big);
}

// The layout others may rely on: the magic and version first, little-endian, a row costing its
// texts and 29 bytes, the checksum being CRC-64/XZ.
TEST(StateFile, LayoutAndRowSize)
{
    EXPECT_EQ(StateChecksum("123456789"), 0x995DC9BBDF1939FAull);
    EXPECT_EQ(StateChecksum(""), 0u);
    const std::string bytes = StateFileBytes(SessionState{});
    EXPECT_EQ(bytes.substr(0, 20), std::string("POLOCHNIK-STATE\n\x04\0\0\0", 20));
    SessionState one;
    one.files.push_back({std::string(60, 'p'), 1, -1, false, std::string(8, 'l'), std::string(40, 'd')});
    EXPECT_EQ(StateFileBytes(one).size() - bytes.size(), 60u + 8 + 40 + 37);
}

// Cut at every length, with the cut checksum and with one made right for the cut bytes.
TEST(StateFile, EveryTruncationIsRefused)
{
    const std::string bytes = StateFileBytes(Full());
    for (std::size_t n = 0; n < bytes.size(); ++n) {
        const std::string cut = bytes.substr(0, n);
        const std::string why = Refusal(cut);
        EXPECT_NE(why.find(kShown), std::string::npos) << n;
        if (n >= 28) {
            EXPECT_NE(Refusal(Sealed(cut)), "") << n;
        }
    }
}

TEST(StateFile, EveryFlippedBitIsRefused)
{
    const std::string bytes = StateFileBytes(Small());
    for (std::size_t i = 0; i < bytes.size(); ++i)
        for (int bit = 0; bit < 8; ++bit) {
            std::string flipped = bytes;
            flipped[i] = static_cast<char>(flipped[i] ^ (1 << bit));
            EXPECT_NE(Refusal(flipped), "") << "byte " << i << " bit " << bit;
        }
}

TEST(StateFile, ForeignFilesAreRefusedNamingTheFile)
{
    std::string version1 = StateFileBytes(Small());
    PutU32(version1, 16, 1);
    version1 = Sealed(version1);
    const struct {
        const char* name;
        std::string bytes;
        const char* why;
    } cases[] = {
        {"a catalog file", T("/home/u/Документы/отчёт.doc\r\n/home/u/б.txt\r\n"), "это не файл состояния программы"},
        {"an empty file", "", "он пуст"},
        {"the magic's beginning", "POLOCHNIK", "он обрезан"},
        {"the magic alone", "POLOCHNIK-STATE\n", "он обрезан"},
        {"the magic ending otherwise", "POLOCHNIK-STATE\r" + StateFileBytes(Small()).substr(16),
         "это не файл состояния программы"},
        {"version 1", version1, "он другой версии (1), а программа читает версию 4"},
    };
    for (const auto& c : cases) EXPECT_EQ(Refusal(c.bytes), Reason(c.why)) << c.name;
}

// Damage behind a checksum that matches (a wrong writer, or chance): every count and length is
// checked against the bytes left, before anything is reserved for it.
TEST(StateFile, DamageBehindAGoodChecksumIsRefused)
{
    const std::string good = StateFileBytes(Small());
    const std::size_t files = good.find("FILE") + 4, archive = good.find("ARCH") + 4, window = good.find("WIND") + 4;
    const std::size_t flags = good.find("FLAG") + 4;
    const std::size_t firstPath = files + 4;
    using Change = std::function<void(std::string&)>;
    const struct {
        const char* name;
        Change change;
        const char* why;
    } cases[] = {
        {"rows 0xFFFFFFFF", [&](std::string& b) { PutU32(b, files, 0xFFFFFFFF); },
         "он повреждён: записей в нём больше, чем вмещает его длина"},
        {"a million rows", [&](std::string& b) { PutU32(b, files, 1000000); },
         "он повреждён: записей в нём больше, чем вмещает его длина"},
        {"archive 0xFFFFFFFF", [&](std::string& b) { PutU32(b, archive, 0xFFFFFFFF); },
         "он повреждён: записей в нём больше, чем вмещает его длина"},
        {"columns 0xFFFFFFFF", [&](std::string& b) { PutU32(b, window + 18, 0xFFFFFFFF); },
         "он повреждён: записей в нём больше, чем вмещает его длина"},
        {"a path past the end", [&](std::string& b) { PutU32(b, firstPath, 0xFFFFFFF0); },
         "он повреждён: длина текста выходит за конец файла"},
        {"the last text one byte past the end",
         [&](std::string& b) { PutU32(b, b.size() - 8 - 1 - 4, 2); },
         "он повреждён: длина текста выходит за конец файла"},
        {"a byte after the end", [&](std::string& b) { b.insert(b.size() - 8, 1, '\0'); },
         "он повреждён: после конца лишние байты"},
        {"a flag of 2", [&](std::string& b) { b[window] = 2; }, "он повреждён: флаг не 0 и не 1"},
        {"an unknown flag", [&](std::string& b) { PutU32(b, flags, 4); }, "он повреждён: неизвестные флаги"},
        {"a section renamed", [&](std::string& b) { b[archive - 1] = 'X'; }, "он повреждён: нет раздела ARCH"},
        {"the rows cut off", [&](std::string& b) { b.resize(files + 4 + 40 + 8); },
         "он обрезан"},
        // Texts that would split or misplace a line of the catalog or archive file written from them.
        {"a path not from the root", [&](std::string& b) { b[firstPath + 4] = 'h'; }, "он повреждён: путь не от корня"},
        {"a line break in a label", [&](std::string& b) { b[b.find(std::string("\x01\0\0\0L", 5), files) + 4] = '\n'; },
         "он повреждён: в тексте перевод строки"},
        {"CR in an entry's description",
         [&](std::string& b) { b[b.find(std::string("\x01\0\0\0d", 5), archive) + 4] = '\r'; },
         "он повреждён: в тексте перевод строки"},
    };
    for (const auto& c : cases) {
        std::string bytes = good;
        c.change(bytes);
        EXPECT_EQ(Refusal(Sealed(bytes)), Reason(c.why)) << c.name;
        EXPECT_EQ(Refusal(bytes).empty(), false) << c.name; // and the checksum alone refuses it
    }
    EXPECT_EQ(Refusal(Sealed(good)), ""); // sealing itself harms nothing
}

// ---- The journal ----

namespace {

// A journal of every kind of record, and the state it leads to from Full().
struct Journaled {
    std::string bytes;
    SessionState after;
    std::vector<std::size_t> ends; // where each record ends
};

Journaled EveryRecord()
{
    const SessionState base = Full();
    const std::uint64_t sum = StateFileChecksum(StateFileBytes(base));
    Journaled j{JournalHead(sum), base, {}};
    auto add = [&](const std::string& record) {
        j.bytes += record;
        j.ends.push_back(j.bytes.size());
    };
    const StateRow added{T("/home/u/новый.doc"), 42, -1, false, T("Метка"), T("описание")};
    add(JournalAppendRows({added}));
    j.after.files.push_back(added);
    const StateRow changed{j.after.files[1].path, 7, 1234567890, false, "", T("теперь с описанием")};
    add(JournalChangeRows(1, {changed}));
    j.after.files[1] = changed;
    // A sort: every row's new place.
    add(JournalMoveRows(false, {4, 3, 2, 1, 0}));
    std::reverse(j.after.files.begin(), j.after.files.end());
    // Rows struck out: 0 and 2..3 go.
    add(JournalMoveRows(false, {-1, 0, -1, -1, 1}));
    j.after.files = {j.after.files[1], j.after.files[4]};
    const ArchiveEntry sent{T("отправлен.doc"), T("0,01 Мб"), "", T("Архив")};
    add(JournalAppendEntries({sent}));
    j.after.archive.push_back(sent);
    add(JournalMoveRows(true, {1, 0, -1, 2}));
    j.after.archive = {j.after.archive[1], j.after.archive[0], j.after.archive[3]};
    // Changes after the state file: the run that made them has not ended normally.
    j.after.endedNormally = false;
    return j;
}

} // namespace

// Every kind of record, replayed on the state it follows, gives the state the changes made.
TEST(StateJournal, RecordsReplayInOrder)
{
    const Journaled j = EveryRecord();
    SessionState state = Full();
    const JournalReplay replay = ReplayJournal(j.bytes, StateFileChecksum(StateFileBytes(Full())), state);
    EXPECT_EQ(replay.records, j.ends.size());
    EXPECT_FALSE(replay.cutShort || replay.damaged || replay.otherState);
    EXPECT_EQ(state, j.after);
    // Rows struck out of a long list cost a few bytes, not a place a row.
    std::vector<int> struck(1000000);
    for (std::size_t r = 0; r < struck.size(); ++r) struck[r] = r == 500 ? -1 : static_cast<int>(r - (r > 500));
    EXPECT_LT(JournalMoveRows(false, struck).size(), 64u);
}

// The end of a run, recorded after its changes, says how it ended and what the catalog file and
// the window are now; a change after it marks the next run as not ended normally again.
TEST(StateJournal, AnEndRecordClosesTheRun)
{
    const Journaled j = EveryRecord();
    const std::uint64_t sum = StateFileChecksum(StateFileBytes(Full()));
    SessionState end = Small();
    end.endedNormally = true;
    end.tellRemovedFiles = false;
    end.catalogFile = {1, 2, 3, 4, 5};
    SessionState state = Full();
    std::string journal = j.bytes + JournalEnd(end);
    EXPECT_EQ(ReplayJournal(journal, sum, state).records, j.ends.size() + 1);
    SessionState expected = j.after;
    expected.endedNormally = true;
    expected.tellRemovedFiles = false;
    expected.catalogFile = end.catalogFile;
    expected.archiveFile = end.archiveFile;
    expected.window = end.window;
    EXPECT_EQ(state, expected);
    state = Full();
    journal += JournalAppendEntries({});
    ReplayJournal(journal, sum, state);
    EXPECT_FALSE(state.endedNormally);
}

// Files about to move are kept for the start to look for on the disk until a later record says
// their rows followed (or the run ended); a send's short form names each file's new path by the
// folder it went to.
TEST(StateJournal, FilesMovingWaitUntilTheirRowsFollow)
{
    const std::uint64_t sum = StateFileChecksum(StateFileBytes(Full()));
    const FilesMoving renamed{false, false, {{T("/d/отчёт.doc"), T("/d/итог.doc")}}, 0};
    FilesMoving renamedRead = renamed; // the Archive list's length when it was replayed
    renamedRead.archiveBefore = Full().archive.size();
    const std::string sent = JournalFilesSent(true, true, T("/архив/"), {{T("/d/a.doc"), T("/d/a.doc.txt")}, {T("/e/b.doc")}});
    const FilesMoving sentRead{true, true, {{T("/d/a.doc"), T("/архив/a.doc")}, {T("/e/b.doc"), T("/архив/b.doc")}},
                               Full().archive.size()};
    const SessionState ended = [] {
        SessionState s = Small();
        s.endedNormally = true;
        return s;
    }();
    struct Case {
        const char* name;
        std::string records;
        std::vector<FilesMoving> left;
    } cases[] = {
        {"a rename", JournalFilesMoving(renamed), {renamedRead}},
        {"a send", sent, {sentRead}},
        {"both", JournalFilesMoving(renamed) + sent, {renamedRead, sentRead}},
        {"followed", JournalFilesMoving(renamed) + JournalChangeRows(0, {}) + JournalFilesMoved(), {}},
        {"followed, then another", JournalFilesMoving(renamed) + JournalFilesMoved() + sent, {sentRead}},
        {"the run ended", sent + JournalEnd(ended), {}},
    };
    for (const Case& c : cases) {
        SessionState state = Full();
        const JournalReplay replay = ReplayJournal(JournalHead(sum) + c.records, sum, state);
        EXPECT_FALSE(replay.damaged || replay.cutShort) << c.name;
        EXPECT_EQ(replay.moving, c.left) << c.name;
        EXPECT_EQ(state.endedNormally, std::string(c.name) == "the run ended") << c.name;
    }
}

// A journal cut anywhere (a kill while a record was written) gives the whole records before the
// cut; one of another state file gives nothing; a flipped bit stops the replay where it is.
TEST(StateJournal, CutFlippedOrForeignJournalsApplyOnlyWholeRecords)
{
    const Journaled j = EveryRecord();
    const std::uint64_t sum = StateFileChecksum(StateFileBytes(Full()));
    const std::size_t head = JournalHead(sum).size();
    for (std::size_t n = head; n < j.bytes.size(); ++n) {
        SessionState state = Full();
        const JournalReplay replay = ReplayJournal(std::string_view(j.bytes).substr(0, n), sum, state);
        const auto whole = static_cast<std::size_t>(std::upper_bound(j.ends.begin(), j.ends.end(), n) - j.ends.begin());
        ASSERT_EQ(replay.records, whole) << n;
        EXPECT_EQ(replay.cutShort, n != head && std::find(j.ends.begin(), j.ends.end(), n) == j.ends.end()) << n;
        EXPECT_FALSE(replay.damaged) << n;
    }
    SessionState state = Full();
    EXPECT_TRUE(ReplayJournal(j.bytes, sum + 1, state).otherState);
    EXPECT_EQ(state, Full());
    for (std::size_t i = head; i < j.bytes.size(); ++i) {
        std::string flipped = j.bytes;
        flipped[i] = static_cast<char>(flipped[i] ^ 0x10);
        SessionState s = Full();
        const JournalReplay replay = ReplayJournal(flipped, sum, s);
        const auto before = static_cast<std::size_t>(std::upper_bound(j.ends.begin(), j.ends.end(), i) - j.ends.begin());
        EXPECT_EQ(replay.records, before) << i;
        EXPECT_TRUE(replay.cutShort || replay.damaged) << i;
    }
}

// A whole record that does not fit the state it is replayed on (a wrong writer, or a journal
// from a state it was not made for) is not applied, nor is anything after it.
// A record whose body is changed as given, its length and checksum made right for the new body.
std::string Resealed(const std::string& record, const std::function<void(std::string&)>& change)
{
    std::string body = record.substr(4, record.size() - 12);
    change(body);
    std::string out(4, '\0');
    PutU32(out, 0, static_cast<std::uint32_t>(body.size()));
    out += body;
    const std::uint64_t sum = StateChecksum(body);
    for (int k = 0; k < 8; ++k) out += static_cast<char>(sum >> (8 * k));
    return out;
}

TEST(StateJournal, RecordsThatDoNotFitAreNotApplied)
{
    SessionState two = Small();
    two.files.push_back(two.files[0]);
    const std::uint64_t sum = StateFileChecksum(StateFileBytes(two));
    const StateRow row{"/r", 1, -1, false, "", ""};
    const struct {
        const char* name;
        std::string record;
    } cases[] = {
        {"a change past the last row", JournalChangeRows(2, {row})},
        {"a sort of another number of rows", JournalMoveRows(false, {2, 1, 0})},
        {"two rows to one place", JournalMoveRows(false, {0, 0})},
        {"entries moved past the end", JournalMoveRows(true, {3})},
        {"an unknown kind", Resealed(JournalAppendRows({}), [](std::string& body) { body[0] = 99; })},
        // Found by the fuzz target: the entries were added before the stray byte was seen.
        {"a byte after an entry", Resealed(JournalAppendEntries({{"n", "1", "", ""}}), [](std::string& body) { body += '\0'; })},
        {"a byte after a row", Resealed(JournalAppendRows({row}), [](std::string& body) { body += '\0'; })},
    };
    for (const auto& c : cases) {
        SessionState state = two;
        const std::string journal = JournalHead(sum) + c.record + JournalAppendRows({row});
        const JournalReplay replay = ReplayJournal(journal, sum, state);
        EXPECT_TRUE(replay.damaged) << c.name;
        EXPECT_EQ(replay.records, 0u) << c.name;
        EXPECT_EQ(state, two) << c.name;
    }
}

// State files and their journals written by the versions before the rows' devices (3) and before
// the description files' stamps too (2) are read: every row as it was, what it lacks not known.
TEST(StateFile, TheVersionsBeforeAreRead)
{
    // Each row's stamp and device a value found nowhere else in the bytes, so that taking them
    // out makes the earlier layouts.
    constexpr std::int64_t kStamp = 0x5A5A5A5A00000000ll, kDevice = 0x6B6B6B6B00000000ll;
    auto marked = [&](std::vector<StateRow> rows) {
        for (std::size_t r = 0; r < rows.size(); ++r) {
            rows[r].textsStamp = kStamp + std::int64_t(r);
            rows[r].device = static_cast<std::uint64_t>(kDevice + std::int64_t(r));
        }
        return rows;
    };
    auto without = [](std::string bytes, std::size_t rows, std::int64_t base) {
        for (std::size_t r = 0; r < rows; ++r) {
            const std::int64_t value = base + std::int64_t(r);
            std::string pattern(8, '\0');
            for (int k = 0; k < 8; ++k) pattern[k] = static_cast<char>(value >> (8 * k));
            const std::size_t at = bytes.find(pattern);
            if (at == std::string::npos) return std::string();
            bytes.erase(at, 8);
        }
        return bytes;
    };
    constexpr std::int64_t kSum = 0x7C7C7C7C00000000ll;
    for (const std::uint32_t version : {2u, 3u}) {
        SCOPED_TRACE(version);
        SessionState state = Full();
        state.files = marked(state.files);
        // Nor did the head know the two files' checksums.
        state.catalogFile.checksum = static_cast<std::uint64_t>(kSum);
        state.archiveFile.checksum = static_cast<std::uint64_t>(kSum + 1);
        std::string old = without(without(StateFileBytes(state), 2, kSum), state.files.size(), kDevice);
        if (version == 2) old = without(old, state.files.size(), kStamp);
        ASSERT_FALSE(old.empty());
        PutU32(old, 16, version);
        old = Sealed(old);
        EXPECT_EQ(StateFileVersion(old), version);
        SessionState expected = state;
        expected.catalogFile.checksum = expected.archiveFile.checksum = 0;
        for (StateRow& r : expected.files) {
            r.device = 0;
            if (version == 2) r.textsStamp = -1;
        }
        EXPECT_EQ(ParseStateFile(old, kShown), expected);
        SessionStateView view = ParseStateFileView(old, kShown);
        ASSERT_EQ(view.files.size(), expected.files.size());
        EXPECT_EQ(view.files[0].path, expected.files[0].path);
        EXPECT_EQ(view.files[0].textsStamp, expected.files[0].textsStamp);
        EXPECT_EQ(view.files[0].device, 0u);

        // Its journal: the head says that version, and rows in records are laid out the same way.
        const std::vector<StateRow> added = marked({{"/n/new.doc", 5, 0, false, "L", "d"}});
        const std::string record = JournalAppendRows(added);
        std::string journal = JournalHead(StateFileChecksum(old));
        PutU32(journal, 16, version);
        journal += Resealed(record, [&](std::string& body) {
            body.erase(body.find("\x6B\x6B\x6B\x6B") - 4, 8);
            if (version == 2) body.erase(body.find("\x5A\x5A\x5A\x5A") - 4, 8);
        });
        SessionState replayed = expected;
        const JournalReplay replay = ReplayJournal(journal, StateFileChecksum(old), replayed);
        EXPECT_FALSE(replay.otherState);
        EXPECT_FALSE(replay.damaged);
        EXPECT_EQ(replay.records, 1u);
        ASSERT_EQ(replayed.files.size(), expected.files.size() + 1);
        EXPECT_EQ(replayed.files.back(),
                  (StateRow{"/n/new.doc", 5, version == 2 ? -1 : kStamp, false, "L", "d"}));
    }

    // Not any version: one before the oldest read, and one after this program's, are refused.
    for (const std::uint32_t other : {kOldestStateFileVersion - 1, kStateFileVersion + 1}) {
        std::string bytes = StateFileBytes(Full());
        PutU32(bytes, 16, other);
        EXPECT_NE(Refusal(Sealed(bytes)), "") << other;
    }
}
