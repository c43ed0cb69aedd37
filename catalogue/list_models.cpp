#include "catalogue/list_models.h"

#include "catalog/on_every_core.h"

#include "catalog/codec.h"
#include "catalog/state_file.h"
#include "catalog/size_text.h"
#include "shell/native_path.h"

#include <QFile>
#include <QMetaMethod>

#include <algorithm>
#include <array>
#include <thread>
#include <unordered_map>

// ---- Selection flags ----

std::optional<std::size_t> SelectableRowsModel::FirstSelected() const
{
    const auto first = std::find(selected_.begin(), selected_.end(), 1);
    if (first == selected_.end()) return std::nullopt;
    return static_cast<std::size_t>(first - selected_.begin());
}

std::size_t SelectableRowsModel::SelectedCount() const
{
    return static_cast<std::size_t>(std::count(selected_.begin(), selected_.end(), 1));
}

void SelectableRowsModel::SetSelectedFlags(std::vector<char> flags)
{
    flags.resize(selected_.size(), 0);
    for (char& f : flags) f = f ? 1 : 0;
    selected_ = std::move(flags);
    emit selectionFlagsChanged();
}

void SelectableRowsModel::ChangeSelected(int first, int last, Change change)
{
    first = std::max(first, 0);
    last = std::min(last, static_cast<int>(selected_.size()) - 1);
    for (int r = first; r <= last; ++r) {
        char& f = selected_[static_cast<std::size_t>(r)];
        f = change == Change::Select ? 1 : change == Change::Deselect ? 0 : static_cast<char>(!f);
    }
}

bool SelectableRowsModel::RemapFollowed() const
{
    return isSignalConnected(QMetaMethod::fromSignal(&SelectableRowsModel::rowsRemapped));
}

void SelectableRowsModel::ClearSelection()
{
    std::fill(selected_.begin(), selected_.end(), 0);
}

// ---- Rows ----

template <class Row, class Store>
QVariant RowsModel<Row, Store>::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || static_cast<std::size_t>(index.row()) >= rows_.size()) return {};
    const auto r = static_cast<std::size_t>(index.row());
    if (role == kSelectedRole) return selected_[r] != 0;
    if (role != Qt::DisplayRole) return {};
    return shell::FromCp1251(Column(rows_[r], index.column()));
}

template <class Row, class Store>
QVariant RowsModel<Row, Store>::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < headers_.size())
        return headers_[section];
    return QAbstractTableModel::headerData(section, orientation, role);
}

template <class Row, class Store>
void RowsModel<Row, Store>::Append(std::vector<Row>&& batch)
{
    if (batch.empty()) return;
    const int first = static_cast<int>(rows_.size());
    beginInsertRows({}, first, first + static_cast<int>(batch.size()) - 1);
    rows_.insert(rows_.end(), std::make_move_iterator(batch.begin()), std::make_move_iterator(batch.end()));
    selected_.resize(rows_.size(), 0);
    endInsertRows();
    batch.clear();
}

template <class Row, class Store>
void RowsModel<Row, Store>::RemoveFlagged(const std::vector<char>& flags)
{
    // Runs of flagged rows, last first, so earlier positions stay valid.
    std::vector<std::pair<int, int>> runs;
    const int n = std::min<int>(static_cast<int>(rows_.size()), static_cast<int>(flags.size()));
    for (int r = 0; r < n;) {
        if (!flags[static_cast<std::size_t>(r)]) { ++r; continue; }
        int end = r;
        while (end + 1 < n && flags[static_cast<std::size_t>(end + 1)]) ++end;
        runs.emplace_back(r, end);
        r = end + 1;
    }
    if (runs.empty()) return;
    if (RemapFollowed()) {
        std::vector<int> newRow(rows_.size(), -1);
        int kept = 0;
        for (std::size_t r = 0; r < rows_.size(); ++r)
            if (r >= flags.size() || !flags[r]) newRow[r] = kept++;
        emit rowsRemapped(newRow);
    }
    if (runs.size() <= 32) {
        for (auto it = runs.rbegin(); it != runs.rend(); ++it) {
            beginRemoveRows({}, it->first, it->second);
            rows_.erase(rows_.begin() + it->first, rows_.begin() + it->second + 1);
            selected_.erase(selected_.begin() + it->first, selected_.begin() + it->second + 1);
            endRemoveRows();
        }
        emit selectionFlagsChanged();
        return;
    }
    // Many scattered runs: one layout change, with persistent indexes (the current row among
    // them) carried to the rows' new places, costs one pass instead of one pass a run.
    emit layoutAboutToBeChanged();
    std::vector<int> newRow(rows_.size(), -1);
    std::size_t kept = 0;
    for (std::size_t r = 0; r < rows_.size(); ++r) {
        if (r < flags.size() && flags[r]) continue;
        newRow[r] = static_cast<int>(kept);
        if (kept != r) {
            rows_[kept] = std::move(rows_[r]);
            selected_[kept] = selected_[r];
        }
        ++kept;
    }
    rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(kept), rows_.end());
    selected_.resize(kept);
    const QModelIndexList from = persistentIndexList();
    QModelIndexList to;
    to.reserve(from.size());
    for (const QModelIndex& i : from) {
        const int r = newRow[static_cast<std::size_t>(i.row())];
        to.append(r < 0 ? QModelIndex() : index(r, i.column()));
    }
    changePersistentIndexList(from, to);
    emit layoutChanged();
    emit selectionFlagsChanged();
}

template <class Row, class Store>
typename RowsModel<Row, Store>::Rebuilt RowsModel<Row, Store>::Copied(const std::vector<std::size_t>& from) const
{
    Rebuilt out;
    out.newRow.assign(rows_.size(), -1);
    for (std::size_t k = 0; k < from.size(); ++k) out.newRow[from[k]] = static_cast<int>(k);
    // Copying a million rows (a name and a description each) is most of a sort's time: every
    // core copies its own stretch into rows made ready for it.
    out.rows.resize(from.size());
    OnEveryCore(from.size(), [&](std::size_t begin, std::size_t end) {
        auto to = out.rows.begin() + static_cast<std::ptrdiff_t>(begin);
        for (std::size_t k = begin; k < end; ++k, ++to) *to = rows_[from[k]];
    });
    return out;
}

template <class Row, class Store>
typename RowsModel<Row, Store>::Rebuilt RowsModel<Row, Store>::InOrder(const std::vector<std::size_t>& order) const
{
    return Copied(order);
}

template <class Row, class Store>
typename RowsModel<Row, Store>::Rebuilt RowsModel<Row, Store>::Without(const std::vector<char>& flags) const
{
    std::vector<std::size_t> kept;
    kept.reserve(rows_.size());
    for (std::size_t r = 0; r < rows_.size(); ++r)
        if (r >= flags.size() || !flags[r]) kept.push_back(r);
    return Copied(kept);
}

template <class Row, class Store>
Store RowsModel<Row, Store>::Adopt(Store&& rows, const std::vector<int>& newRow)
{
    emit layoutAboutToBeChanged();
    std::vector<char> flags(rows.size(), 0);
    for (std::size_t r = 0; r < newRow.size() && r < selected_.size(); ++r)
        if (const int to = newRow[r]; to >= 0) flags[static_cast<std::size_t>(to)] = selected_[r];
    if (RemapFollowed()) emit rowsRemapped(newRow);
    Store old = std::move(rows_);
    rows_ = std::move(rows);
    selected_ = std::move(flags);
    const QModelIndexList from = persistentIndexList();
    QModelIndexList to;
    to.reserve(from.size());
    for (const QModelIndex& i : from) {
        const auto r = static_cast<std::size_t>(i.row());
        const int moved = r < newRow.size() ? newRow[r] : -1;
        to.append(moved < 0 ? QModelIndex() : index(moved, i.column()));
    }
    changePersistentIndexList(from, to);
    emit layoutChanged();
    emit selectionFlagsChanged();
    return old;
}

template <class Row, class Store>
void RowsModel<Row, Store>::Clear()
{
    if (RemapFollowed()) emit rowsRemapped(std::vector<int>(rows_.size(), -1));
    beginResetModel();
    rows_.clear();
    selected_.clear();
    endResetModel();
}

template class RowsModel<FileRow, FileRows>;
template class RowsModel<catalog::ArchiveEntry, std::deque<catalog::ArchiveEntry>>;
template class RowsModel<LabelTotal>;

// ---- Files ----

namespace {

const std::array<unsigned char, 256>& LowerTable()
{
    static const auto table = [] {
        std::array<unsigned char, 256> t{};
        for (int b = 0; b < 256; ++b) t[static_cast<std::size_t>(b)] = catalog::LowerCp1251(static_cast<unsigned char>(b));
        return t;
    }();
    return table;
}

// Whether a text of the code page alone holds the (already lower-cased) needle, lower-casing
// the text as it goes.
bool ContainsLowered(std::string_view text, std::string_view needle, const std::array<unsigned char, 256>& low)
{
    if (needle.size() > text.size()) return false;
    const auto first = static_cast<unsigned char>(needle[0]);
    const std::size_t last = text.size() - needle.size();
    for (std::size_t i = 0; i <= last; ++i) {
        if (low[static_cast<unsigned char>(text[i])] != first) continue;
        std::size_t k = 1;
        while (k < needle.size() && low[static_cast<unsigned char>(text[i + k])] == static_cast<unsigned char>(needle[k])) ++k;
        if (k == needle.size()) return true;
    }
    return false;
}

// Whether a lower-cased text with escapes holds the needle as whole characters. The bytes of an
// escape's UTF-8 are page bytes too ("日" is 00 E6 97 A5, and E6 is "ж"), so a find is only a
// candidate: it counts when it begins on a character, not inside an escape. A needle is whole
// characters itself, so a match that begins on one ends on one.
bool ContainsWhole(std::string_view lowered, std::string_view needle)
{
    for (std::size_t at = lowered.find(needle); at != std::string_view::npos; at = lowered.find(needle, at + 1)) {
        // The escape a byte could belong to begins at the nearest NUL before it, at most four
        // bytes back (a NUL and up to four bytes of UTF-8); a NUL is nothing but an escape's start.
        const std::size_t from = at >= 4 ? at - 4 : 0;
        const std::size_t nul = lowered.substr(from, at - from).rfind('\0');
        if (nul == std::string_view::npos || from + nul + catalog::CharAt(lowered, from + nul).length <= at) return true;
    }
    return false;
}

// Whether any text holds the needle: a text with a character beyond the page is lower-cased
// whole (its escapes are no page bytes to fold); every other one goes by the table.
bool ContainsText(std::string_view text, bool escaped, std::string_view needle, const std::array<unsigned char, 256>& low)
{
    if (escaped) return ContainsWhole(catalog::LowerText(text), needle);
    return ContainsLowered(text, needle, low);
}

// A needle with a character beyond the code page is only in texts that hold such characters.
bool ContainsEscaped(std::string_view text, std::string_view needle)
{
    return catalog::HasEscapes(text) && ContainsWhole(catalog::LowerText(text), needle);
}

} // namespace

FilesModel::FilesModel(char decimalSeparator, QObject* parent)
    : RowsModel({QStringLiteral("Файл"), QStringLiteral("Размер"), QStringLiteral("Путь"),
                 QStringLiteral("Описание"), QStringLiteral("Метка")},
                parent),
      separator_(decimalSeparator)
{
}

void FilesModel::Append(std::vector<FoundFile>&& batch)
{
    std::vector<FileRow> rows;
    rows.reserve(batch.size());
    for (FoundFile& f : batch) {
        FileRow row;
        row.name = std::move(f.name);
        row.escapedName = catalog::HasEscapes(row.name);
        row.description = std::move(f.description);
        row.hundredths = f.hundredths ? *f.hundredths : catalog::SizeHundredths(f.bytes);
        row.folder = folders_.Intern(f.folder);
        SeenOn(row.folder, f.device);
        row.label = labels_.Intern(f.label);
        row.unreachable = f.unreachable;
        row.textsStamp = f.textsStamp;
        rows.push_back(std::move(row));
    }
    RowsModel::Append(std::move(rows));
}

void FilesModel::Append(std::span<const catalog::StateRowView> batch)
{
    if (batch.empty()) return;
    const std::size_t first = rows_.size();
    beginInsertRows({}, static_cast<int>(first), static_cast<int>(first + batch.size()) - 1);
    // Made in their places: a million rows are not made once more on the way. Their places,
    // folders and labels first, in order, as the lists number them; rows of one folder follow
    // each other, so its number is looked up once for them all.
    std::string_view lastFolder;
    std::uint32_t lastId = 0;
    bool any = false;
    for (const catalog::StateRowView& s : batch) {
        const std::string_view folder = s.path.substr(0, s.path.rfind('/') + 1);
        if (!any || folder != lastFolder) {
            lastFolder = folder;
            lastId = folders_.Intern(folder);
            any = true;
        }
        SeenOn(lastId, s.device);
        FileRow& row = rows_.emplace_back();
        row.folder = lastId;
        row.label = labels_.Intern(s.label);
    }
    // Then their texts on every core: a million descriptions are a million allocations, each
    // row's its own.
    OnEveryCore(batch.size(), [&](std::size_t begin, std::size_t end) {
        auto row = rows_.begin() + static_cast<std::ptrdiff_t>(first + begin);
        for (std::size_t i = begin; i < end; ++i, ++row) {
            const catalog::StateRowView& s = batch[i];
            row->name.assign(s.path.substr(s.path.rfind('/') + 1));
            row->escapedName = catalog::HasEscapes(row->name);
            row->description.assign(s.description);
            row->hundredths = s.hundredths;
            row->unreachable = s.unreachable;
            row->textsStamp = s.textsStamp;
        }
    });
    selected_.resize(rows_.size(), 0);
    endInsertRows();
}

std::vector<catalog::StateRow> FilesModel::StateRows(std::size_t first, std::size_t end) const
{
    std::vector<catalog::StateRow> out;
    end = std::min(end, rows_.size());
    if (first >= end) return out;
    out.reserve(end - first);
    for (auto it = rows_.begin() + static_cast<std::ptrdiff_t>(first); first < end; ++first, ++it)
        out.push_back({folders_[it->folder] + it->name, it->hundredths, it->textsStamp, it->unreachable != 0,
                       labels_[it->label], it->description, it->folder < devices_.size() ? devices_[it->folder] : 0});
    return out;
}

void FilesModel::SeenOn(std::uint32_t folder, std::uint64_t device)
{
    if (device == 0) return;
    if (folder >= devices_.size()) devices_.resize(folder + 1, 0);
    devices_[folder] = device;
}

QVariant FilesModel::data(const QModelIndex& index, int role) const
{
    if (index.isValid() && static_cast<std::size_t>(index.row()) < rows_.size() &&
        rows_[static_cast<std::size_t>(index.row())].unreachable) {
        // A row whose disk is away: greyed by the view, its folder saying why, so that a screen
        // reader reads it too.
        if (role == kUnreachableRole) return true;
        if (role == Qt::DisplayRole && index.column() == 2)
            return RowsModel::data(index, role).toString() + QStringLiteral(" — нет диска");
    }
    return RowsModel::data(index, role);
}

std::vector<std::string> FilesModel::FolderTexts() const
{
    std::vector<std::string> out;
    out.reserve(folders_.size());
    for (std::size_t f = 0; f < folders_.size(); ++f) out.push_back(folders_[static_cast<std::uint32_t>(f)]);
    return out;
}

std::vector<std::size_t> FilesModel::RowsWhoseFolderChanged(const std::vector<char>& missing) const
{
    std::vector<std::size_t> out;
    std::size_t r = 0;
    for (const FileRow& row : rows_) {
        if (row.folder < missing.size() && (missing[row.folder] != 0) != (row.unreachable != 0)) out.push_back(r);
        ++r;
    }
    return out;
}

bool FilesModel::UpdateFromDisk(std::size_t r, const FoundFile& found)
{
    if (r >= rows_.size()) return false;
    FileRow& row = rows_[r];
    const std::int64_t hundredths = catalog::SizeHundredths(found.bytes);
    const bool sameTexts =
        found.textsUnchanged || (row.description == found.description && labels_[row.label] == found.label);
    if (!found.textsUnchanged) row.textsStamp = found.textsStamp;
    SeenOn(row.folder, found.device);
    if (row.hundredths == hundredths && !row.unreachable && sameTexts) return false;
    row.hundredths = hundredths;
    row.unreachable = false;
    if (!sameTexts) {
        row.description = found.description;
        row.label = labels_.Intern(found.label);
    }
    emit dataChanged(index(static_cast<int>(r), 0), index(static_cast<int>(r), columnCount() - 1));
    return true;
}

void FilesModel::SetUnreachable(std::size_t r, bool unreachable)
{
    if (r >= rows_.size() || (rows_[r].unreachable != 0) == unreachable) return;
    rows_[r].unreachable = unreachable;
    emit dataChanged(index(static_cast<int>(r), 0), index(static_cast<int>(r), columnCount() - 1));
}

catalog::CatalogEntry FilesModel::Entry(std::size_t r) const
{
    return {Name(r), SizeText(r), Folder(r), Description(r), Label(r)};
}

std::string FilesModel::SizeText(std::size_t r) const
{
    return catalog::FormatHundredths(rows_[r].hundredths, separator_);
}

void FilesModel::SetRowTexts(std::size_t r, std::string name, std::string label, std::string description)
{
    if (r >= rows_.size()) return;
    FileRow& row = rows_[r];
    row.name = std::move(name);
    row.escapedName = catalog::HasEscapes(row.name);
    row.label = labels_.Intern(label);
    row.description = std::move(description);
    row.textsStamp = -1; // what the disk holds is read again at the next check
    emit dataChanged(index(static_cast<int>(r), 0), index(static_cast<int>(r), columnCount() - 1));
}

void FilesModel::SetFolder(std::size_t r, const std::string& folder)
{
    if (r >= rows_.size()) return;
    rows_[r].folder = folders_.Intern(folder);
    rows_[r].textsStamp = -1;
    emit dataChanged(index(static_cast<int>(r), 2), index(static_cast<int>(r), 2));
}

std::vector<char> FilesModel::Search(const std::string& query, bool byName, bool byFolder, bool byDescription) const
{
    std::vector<char> flags(rows_.size(), 0);
    if (query.empty() || !(byName || byFolder || byDescription)) return flags;
    const auto& low = LowerTable();
    const std::string needle = catalog::LowerText(query);
    const bool escaped = catalog::HasEscapes(needle);
    auto contains = [&](std::string_view text) {
        return escaped ? ContainsEscaped(text, needle) : ContainsText(text, catalog::HasEscapes(text), needle, low);
    };
    // A million rows share a few thousand folders: each folder is searched once.
    std::vector<char> folderHit;
    if (byFolder) {
        folderHit.resize(folders_.size());
        for (std::size_t f = 0; f < folders_.size(); ++f) folderHit[f] = contains(folders_[static_cast<std::uint32_t>(f)]);
    }
    auto searchRows = [&](std::size_t begin, std::size_t end) {
        auto it = rows_.begin() + static_cast<std::ptrdiff_t>(begin);
        for (std::size_t r = begin; r < end; ++r, ++it) {
            const FileRow& row = *it;
            const bool inName = byName && (escaped ? ContainsEscaped(row.name, needle)
                                                   : ContainsText(row.name, row.escapedName, needle, low));
            flags[r] = inName || (byFolder && folderHit[row.folder]) || (byDescription && contains(row.description));
        }
    };
    // A keystroke searches a million rows: on every core, each taking its own stretch of rows.
    OnEveryCore(rows_.size(), searchRows);
    return flags;
}

std::vector<char> FilesModel::WithLabel(const std::string& label) const
{
    std::vector<char> flags(rows_.size(), 0);
    std::uint32_t id = 0;
    if (!labels_.Find(label, id)) return flags;
    std::size_t r = 0;
    for (const FileRow& row : rows_) flags[r++] = row.label == id;
    return flags;
}

namespace {

// The label numbers of the rows in order of first appearance.
template <class Rows>
std::vector<std::uint32_t> LabelsInOrder(const Rows& rows, std::size_t poolSize)
{
    std::vector<char> seen(poolSize, 0);
    std::vector<std::uint32_t> order;
    for (const auto& row : rows)
        if (!seen[row.label]) {
            seen[row.label] = 1;
            order.push_back(row.label);
        }
    return order;
}

} // namespace

std::vector<std::string> FilesModel::CollectLabels() const
{
    struct Label {
        const std::string& label;
    };
    std::vector<Label> distinct;
    for (std::uint32_t id : LabelsInOrder(rows_, labels_.size())) distinct.push_back({labels_[id]});
    std::vector<std::string> out;
    catalog::CollectLabels(distinct, out);
    return out;
}

catalog::LabelSums FilesModel::SumByLabel() const
{
    // Exact sums per label number first, then labels equal without regard to letter case
    // joined under the spelling met first.
    std::vector<std::int64_t> perId(labels_.size(), 0);
    for (const FileRow& row : rows_) perId[row.label] += row.hundredths;
    catalog::LabelSums out;
    std::unordered_map<std::string, std::size_t> group;
    for (std::uint32_t id : LabelsInOrder(rows_, labels_.size())) {
        auto [it, added] = group.try_emplace(catalog::LowerText(labels_[id]), out.sums.size());
        if (added) out.sums.push_back({labels_[id], 0, true});
        out.sums[it->second].hundredths += perId[id];
    }
    return out;
}

void FilesModel::Totals(std::int64_t& all, std::int64_t& selected) const
{
    all = selected = 0;
    std::size_t r = 0;
    for (const FileRow& row : rows_) {
        all += row.hundredths;
        if (selected_[r++]) selected += row.hundredths;
    }
}

std::string FilesModel::CatalogFileBytes() const
{
    // A line goes out marked and in UTF-8 when its path holds a character beyond the page, or
    // when its Windows-1251 bytes are also UTF-8 beyond the page (they would read back as another
    // path). A path is UTF-8 only when its folder and its name both are (the folder ends in '/'),
    // so the folder is looked at once and a name only where its folder could pass.
    std::vector<catalog::Utf8Form> folderForm(folders_.size());
    std::vector<char> wideFolder(folders_.size());
    for (std::size_t f = 0; f < folders_.size(); ++f) {
        const std::string& folder = folders_[static_cast<std::uint32_t>(f)];
        wideFolder[f] = catalog::HasEscapes(folder) || folder.starts_with(catalog::kUtf8Mark);
        if (!wideFolder[f]) folderForm[f] = catalog::FormAsUtf8(folder);
    }
    auto marked = [&](const FileRow& row) {
        if (wideFolder[row.folder] || row.escapedName) return true;
        const catalog::Utf8Form folder = folderForm[row.folder];
        if (folder == catalog::Utf8Form::NotUtf8) return false;
        const catalog::Utf8Form name = catalog::FormAsUtf8(row.name);
        return name != catalog::Utf8Form::NotUtf8 &&
               (folder == catalog::Utf8Form::BeyondPage || name == catalog::Utf8Form::BeyondPage);
    };
    // A line that goes out in UTF-8 takes its mark and at most three bytes a character: with room
    // for that, the buffer of a million lines is never moved as it grows.
    std::vector<char> rowMarked(rows_.size());
    std::size_t size = 0;
    std::size_t r = 0;
    for (const FileRow& row : rows_) {
        const std::size_t length = folders_[row.folder].size() + row.name.size();
        rowMarked[r] = marked(row);
        size += (rowMarked[r++] ? catalog::kUtf8Mark.size() + 3 * length : length) + 2;
    }
    std::string out;
    out.reserve(size);
    // A folder's UTF-8 form, made once for all its files (a line in UTF-8 is its folder's form
    // followed by its name's: the folder ends in '/', so no character is cut between them).
    // (A folder is never empty: it ends in '/'.)
    std::vector<std::string> folderUtf8(folders_.size());
    r = 0;
    for (const FileRow& row : rows_) {
        if (rowMarked[r++]) {
            if (folderUtf8[row.folder].empty()) folderUtf8[row.folder] = catalog::TextToUtf8(folders_[row.folder]);
            out += catalog::kUtf8Mark;
            out += folderUtf8[row.folder];
            out += catalog::TextToUtf8(row.name);
        } else {
            out += folders_[row.folder];
            out += row.name;
        }
        out += "\r\n";
    }
    return out;
}

std::string FilesModel::Column(const FileRow& e, int column) const
{
    switch (column) {
    case 0: return e.name;
    case 1: return catalog::FormatHundredths(e.hundredths, separator_);
    case 2: return folders_[e.folder];
    case 3: return e.description;
    default: return labels_[e.label];
    }
}

// ---- Archive, Statistics ----

ArchiveModel::ArchiveModel(QObject* parent)
    : RowsModel({QStringLiteral("Файл"), QStringLiteral("Размер"), QStringLiteral("Описание"),
                 QStringLiteral("Метка")},
                parent)
{
}

QStringList FilesModel::SelectedFiles() const
{
    QStringList files;
    for (std::size_t row = 0; row < selected_.size() && row < rows_.size(); ++row)
        if (selected_[row]) files << QFile::decodeName(QByteArray::fromStdString(shell::ToNative(FullPath(row))));
    return files;
}

std::string ArchiveModel::Column(const catalog::ArchiveEntry& e, int column) const
{
    switch (column) {
    case 0: return e.name;
    case 1: return e.sizeText;
    case 2: return e.description;
    default: return e.label;
    }
}

LabelsModel::LabelsModel(QObject* parent)
    : RowsModel({QStringLiteral("Метки"), QStringLiteral("Суммарный размер")}, parent)
{
}

std::string LabelsModel::Column(const LabelTotal& row, int column) const
{
    return column == 0 ? row.label : row.total;
}
