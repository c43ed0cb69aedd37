/*
 * Holds the rows behind the tables and tells Qt about each change to them. The shared template
 * does the insertions, removals, reordering and resets, while each concrete model supplies its
 * headers and a Column function that picks the text of a cell. Texts stay in Windows-1251 in the
 * rows and are converted only when a cell is asked for. Structural changes must go through these
 * methods, since views and selections follow the rows by the signals sent here.
 */
#include "app/list_models.h"

#include "catalog/codec.h"
#include "catalog/labels.h"
#include "shell/native_path.h"

template <class Row>
QVariant RowsModel<Row>::data(const QModelIndex& index, int role) const
{
    if (role != Qt::DisplayRole || !index.isValid() || static_cast<std::size_t>(index.row()) >= rows_.size())
        return {};
    return shell::FromCp1251(Column(rows_[static_cast<std::size_t>(index.row())], index.column()));
}

template <class Row>
QVariant RowsModel<Row>::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < headers_.size())
        return headers_[section];
    return QAbstractTableModel::headerData(section, orientation, role);
}

template <class Row>
void RowsModel<Row>::Append(std::vector<Row>&& batch)
{
    // An empty batch would announce a range whose last row lies before its first. With 10 rows
    // present, a batch of 3 announces rows 10 to 12.
    if (batch.empty()) return;
    const int first = static_cast<int>(rows_.size());
    beginInsertRows({}, first, first + static_cast<int>(batch.size()) - 1);
    rows_.insert(rows_.end(), std::make_move_iterator(batch.begin()), std::make_move_iterator(batch.end()));
    endInsertRows();
    batch.clear();
}

template <class Row>
void RowsModel<Row>::RemoveFlagged(const std::vector<char>& flags)
{
    // Runs of flagged rows, last first, so earlier positions stay valid.
    std::vector<std::pair<int, int>> runs;
    // Rows beyond the end of a shorter flag list are kept, and surplus flags are ignored.
    const int n = std::min<int>(static_cast<int>(rows_.size()), static_cast<int>(flags.size()));
    // Flags 0 1 1 0 1 give the runs (1, 2) and (4, 4), both ends included as beginRemoveRows
    // expects; erase needs one past the end.
    for (int r = 0; r < n;) {
        if (!flags[static_cast<std::size_t>(r)]) { ++r; continue; }
        int end = r;
        while (end + 1 < n && flags[static_cast<std::size_t>(end + 1)]) ++end;
        runs.emplace_back(r, end);
        r = end + 1;
    }
    if (runs.empty()) return;
    if (runs.size() <= 32) {
        for (auto it = runs.rbegin(); it != runs.rend(); ++it) {
            beginRemoveRows({}, it->first, it->second);
            rows_.erase(rows_.begin() + it->first, rows_.begin() + it->second + 1);
            endRemoveRows();
        }
        return;
    }
    // Many scattered runs: one layout change, with persistent indexes (the selection among
    // them) carried to the rows' new places, costs one pass instead of one pass a run.
    emit layoutAboutToBeChanged();
    // Maps each old row to its new place, with -1 for a removed one.
    std::vector<int> newRow(rows_.size(), -1);
    std::vector<Row> kept;
    kept.reserve(rows_.size());
    for (std::size_t r = 0; r < rows_.size(); ++r) {
        if (r < flags.size() && flags[r]) continue;
        newRow[r] = static_cast<int>(kept.size());
        kept.push_back(std::move(rows_[r]));
    }
    rows_ = std::move(kept);
    // Taken after layoutAboutToBeChanged, because a selection model may create its persistent
    // indexes in answer to that signal.
    const QModelIndexList from = persistentIndexList();
    QModelIndexList to;
    to.reserve(from.size());
    for (const QModelIndex& i : from) {
        const int r = newRow[static_cast<std::size_t>(i.row())];
        // An invalid index makes whoever held a removed row lose it, rather than point to the row
        // that took its place.
        to.append(r < 0 ? QModelIndex() : index(r, i.column()));
    }
    changePersistentIndexList(from, to);
    emit layoutChanged();
}

// The order lists old positions by new place and must name every row exactly once, because rows
// are moved out as they are read: a repeated position would yield an emptied row and an omitted
// one would be lost.
template <class Row>
void RowsModel<Row>::Reorder(const std::vector<std::size_t>& order)
{
    emit layoutAboutToBeChanged();
    std::vector<int> newRow(rows_.size());
    std::vector<Row> sorted;
    sorted.reserve(rows_.size());
    for (std::size_t k = 0; k < order.size(); ++k) {
        // The inverse mapping, needed to move indexes: order 2 0 1 gives newRow 1 2 0, so old row
        // 2 is now first.
        newRow[order[k]] = static_cast<int>(k);
        sorted.push_back(std::move(rows_[order[k]]));
    }
    rows_ = std::move(sorted);
    const QModelIndexList from = persistentIndexList();
    QModelIndexList to;
    to.reserve(from.size());
    for (const QModelIndex& i : from) to.append(index(newRow[static_cast<std::size_t>(i.row())], i.column()));
    changePersistentIndexList(from, to);
    emit layoutChanged();
}

template <class Row>
void RowsModel<Row>::Clear()
{
    beginResetModel();
    rows_.clear();
    endResetModel();
}

// The template's bodies are visible only in this source file, so a model with another row type
// needs its own line here to link.
template class RowsModel<FileRow>;
template class RowsModel<catalog::ArchiveEntry>;
template class RowsModel<LabelTotal>;

FilesModel::FilesModel(QObject* parent)
    : RowsModel({QStringLiteral("Файл"), QStringLiteral("Размер"), QStringLiteral("Путь"),
                 QStringLiteral("Описание"), QStringLiteral("Метка")},
                parent)
{
}

// The base is initialised first, so name, folder and description below are the filled members, not
// those of the moved-from argument.
FileRow::FileRow(catalog::CatalogEntry entry)
    : catalog::CatalogEntry(std::move(entry)),
      lowName(catalog::LowerCp1251(name)),
      lowFolder(catalog::LowerCp1251(folder)),
      lowDescription(catalog::LowerCp1251(description))
{
}

// Builds the lower-cased copies before the base method announces the insertion, so a view never
// sees a row without them. The caller's batch is left empty.
void FilesModel::Append(std::vector<catalog::CatalogEntry>&& batch)
{
    std::vector<FileRow> rows;
    rows.reserve(batch.size());
    for (auto& e : batch) rows.emplace_back(std::move(e));
    batch.clear();
    RowsModel::Append(std::move(rows));
}

catalog::CatalogEntry FilesModel::Entry(std::size_t row) const
{
    // Copies only the catalog part and leaves the search copies behind. The row is not
    // range-checked.
    return static_cast<const catalog::CatalogEntry&>(rows_[row]);
}

void FilesModel::SetRowTexts(std::size_t row, std::string name, std::string label, std::string description)
{
    FileRow& r = rows_[row];
    r.name = std::move(name);
    r.label = std::move(label);
    r.description = std::move(description);
    // The folder cannot change here, so lowFolder stays valid.
    r.lowName = catalog::LowerCp1251(r.name);
    r.lowDescription = catalog::LowerCp1251(r.description);
    const int at = static_cast<int>(row);
    emit dataChanged(index(at, 0), index(at, columnCount() - 1));
}

std::vector<std::string> FilesModel::CollectLabels() const
{
    std::vector<std::string> labels;
    catalog::CollectLabels(rows_, labels);
    return labels;
}

const std::string& FilesModel::Column(const FileRow& e, int column) const
{
    // The numbers follow the header order given to the constructor; change both together.
    switch (column) {
    case 0: return e.name;
    case 1: return e.sizeText;
    case 2: return e.folder;
    case 3: return e.description;
    default: return e.label;
    }
}

ArchiveModel::ArchiveModel(QObject* parent)
    : RowsModel({QStringLiteral("Файл"), QStringLiteral("Размер"), QStringLiteral("Описание"),
                 QStringLiteral("Метка")},
                parent)
{
}

const std::string& ArchiveModel::Column(const catalog::ArchiveEntry& e, int column) const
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

const std::string& LabelsModel::Column(const LabelTotal& row, int column) const
{
    return column == 0 ? row.label : row.total;
}
