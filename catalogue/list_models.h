#pragma once
#include "catalog/entry.h"
#include "catalog/labels.h"
#include "catalog/large_pages.h"
#include "catalog/text_pool.h"

#include <QAbstractTableModel>
#include <QStringList>

#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <vector>

// A list's rows and their Selected state, a flag per row kept beside the rows. Commands read
// and replace the flags in one pass; the view only shows and changes them (a selection kept
// as index ranges costs seconds a pass at a million scattered rows).
class SelectableRowsModel : public QAbstractTableModel {
    Q_OBJECT
public:
    // The role through which the view asks whether a row is selected.
    static constexpr int kSelectedRole = Qt::UserRole + 1;
    // The role through which the view asks whether a row's file cannot be reached now.
    static constexpr int kUnreachableRole = Qt::UserRole + 2;

    using QAbstractTableModel::QAbstractTableModel;

    // One flag a row.
    const std::vector<char>& SelectedFlags() const { return selected_; }
    bool IsSelected(std::size_t row) const { return row < selected_.size() && selected_[row]; }
    std::size_t SelectedCount() const;
    // The first selected row, if any.
    std::optional<std::size_t> FirstSelected() const;
    // Replaces the whole selection; flags beyond the rows are ignored, missing ones are clear.
    void SetSelectedFlags(std::vector<char> flags);
    // Sets, clears or turns round the flags of rows first..last (clamped to the rows).
    enum class Change { Select, Deselect, Toggle };
    void ChangeSelected(int first, int last, Change change);
    void SetSelected(std::size_t row, bool selected) { if (row < selected_.size()) selected_[row] = selected; }
    void ClearSelection();
    // Tells the views that flags changed (after SetSelected calls).
    void NotifySelectionChanged() { emit selectionFlagsChanged(); }

    // Whether the rows name files, which may be dragged out of the window.
    virtual bool NamesFiles() const { return false; }
    // The files the selected rows name, as paths in the file system's encoding.
    virtual QStringList SelectedFiles() const { return {}; }

signals:
    void selectionFlagsChanged();
    // The rows were rebuilt or some removed: each old row's new place (-1: gone). Sent only
    // while something listens, so a list nobody follows pays nothing for it.
    void rowsRemapped(const std::vector<int>& newRow);

protected:
    bool RemapFollowed() const;
    std::vector<char> selected_; // as many as rows, kept in step by every change of the rows
};

// A table model that owns its rows; each row is shown through a list of Windows-1251 columns.
// Store is the rows' container: a vector, or a deque for a list that grows to a million rows
// while the window must keep answering (a vector moves every row at once when it grows).
template <class Row, class Store = std::vector<Row>>
class RowsModel : public SelectableRowsModel {
public:
    explicit RowsModel(QStringList headers, QObject* parent = nullptr)
        : SelectableRowsModel(parent), headers_(std::move(headers)) {}

    int rowCount(const QModelIndex& parent = {}) const override
    {
        return parent.isValid() ? 0 : static_cast<int>(rows_.size());
    }
    int columnCount(const QModelIndex& parent = {}) const override
    {
        return parent.isValid() ? 0 : static_cast<int>(headers_.size());
    }
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    const Store& rows() const { return rows_; }
    const Row& row(std::size_t i) const { return rows_[i]; }
    std::size_t size() const { return rows_.size(); }

    // Appends a batch with one insertion; the new rows are not selected.
    void Append(std::vector<Row>&& batch);
    // Removes the rows whose flag is set; the rest keep their order and selection.
    void RemoveFlagged(const std::vector<char>& flags);
    void Clear();

    // A heavy change in two steps, so that the long first one may run beside the window's
    // thread while nothing changes the rows: the rows as they will be, copied (reads only),
    // with each old row's new place (-1: gone); then Adopt takes them at once.
    struct Rebuilt {
        Store rows;
        std::vector<int> newRow;
    };
    Rebuilt InOrder(const std::vector<std::size_t>& order) const;
    Rebuilt Without(const std::vector<char>& flags) const;
    // The rows at these old positions, in this order.
    Rebuilt Copied(const std::vector<std::size_t>& from) const;
    // Puts rebuilt rows in place of the old ones (newRow as Rebuilt has it); the flags and the
    // view's current row follow their rows. Gives back the old rows, which may be let go beside
    // the window's thread too.
    Store Adopt(Store&& rows, const std::vector<int>& newRow);

protected:
    // The Windows-1251 text of a cell.
    virtual std::string Column(const Row& row, int column) const = 0;

    Store rows_;

private:
    QStringList headers_;
};

// A file as an adding pass found it on the disk.
struct FoundFile {
    std::string name;
    std::string folder; // ends in '/'
    std::uint64_t bytes = 0;
    std::string label;
    std::string description; // comma text
    // The folder could not be reached: nothing is known of the file but its path.
    bool unreachable = false;
    // The description file's stamp as its texts were read (catalog/file_io.h).
    std::int64_t textsStamp = -1;
    // The file system the file lies on (its device number); 0: not known.
    std::uint64_t device = 0;
    // A check found the description file as it was: label and description were not read.
    bool textsUnchanged = false;
    // The size as a row last showed it, for a file that could not be looked at (bytes unused).
    std::optional<std::int64_t> hundredths = std::nullopt;
};

namespace catalog {
struct StateRow;
struct StateRowView;
}

// A Files row, kept small for a million of them: folder and label are numbers in shared pools,
// the size is the number its size text shows, and search lower-cases on the fly.
struct FileRow {
    std::string name;
    std::string description;
    std::int64_t hundredths = 0; // of a megabyte: the size text's number
    // The description file's stamp when its texts were read: a check that finds it unchanged
    // does not read the file again (-1: not known).
    std::int64_t textsStamp = -1;
    std::uint32_t folder = 0;
    // A label's number cannot reach 2^31 (no list holds that many rows), so the flag below
    // shares its word: a row of 80 bytes, not 88, is 8 MB less at a million rows and as much
    // less to read in every pass over them.
    std::uint32_t label : 30 = 0;
    // Its folder could not be reached when it was last looked for (a disk not plugged in): shown
    // greyed with its last known size and texts.
    std::uint32_t unreachable : 1 = 0;
    // The name holds a character beyond Windows-1251 (catalog/codec.h): such a name is searched
    // through its lower-cased copy, every other name by the byte table on the fly.
    std::uint32_t escapedName : 1 = 0;
};
static_assert(sizeof(FileRow) <= 2 * sizeof(std::string) + 24, "a Files row stays small");
// A million rows in blocks of large pages: made at a start, they would cost a fault a few rows.
using FileRows = std::deque<FileRow, catalog::BlockPool<FileRow>>;

class FilesModel : public RowsModel<FileRow, FileRows> {
public:
    explicit FilesModel(char decimalSeparator, QObject* parent = nullptr);

    void Append(std::vector<FoundFile>&& batch);
    // Rows as the state file kept them, shown before the disk is asked.
    void Append(std::span<const catalog::StateRowView> batch);
    // The rows first..end as the state file keeps them.
    std::vector<catalog::StateRow> StateRows(std::size_t first, std::size_t end) const;
    bool Unreachable(std::size_t row) const { return rows_[row].unreachable; }
    std::int64_t TextsStamp(std::size_t row) const { return rows_[row].textsStamp; }
    // The file system the row's folder was last seen on (0: not known): kept a folder, not a row.
    std::uint64_t Device(std::size_t row) const
    {
        return rows_[row].folder < devices_.size() ? devices_[rows_[row].folder] : 0;
    }
    // Every folder the rows have named, by number.
    std::vector<std::string> FolderTexts() const;
    // The rows whose folder's reachability differs from what they show: those marked unreachable
    // whose folder is there now, and the others whose folder is missing (missing by folder
    // number, as FolderTexts gave them; folders named since are passed over).
    std::vector<std::size_t> RowsWhoseFolderChanged(const std::vector<char>& missing) const;

    QVariant data(const QModelIndex& index, int role) const override;

    // All texts of a row, as the dialogs and the core want them.
    catalog::CatalogEntry Entry(std::size_t row) const;
    catalog::CatalogEntry row(std::size_t i) const { return Entry(i); }
    const std::string& Name(std::size_t row) const { return rows_[row].name; }
    const std::string& Folder(std::size_t row) const { return folders_[rows_[row].folder]; }
    const std::string& Label(std::size_t row) const { return labels_[rows_[row].label]; }
    const std::string& Description(std::size_t row) const { return rows_[row].description; }
    std::string SizeText(std::size_t row) const;
    std::string FullPath(std::size_t row) const { return Folder(row) + Name(row); }

    bool NamesFiles() const override { return true; }
    QStringList SelectedFiles() const override;

    // The one way to change what a user edits in a row; repaints it.
    void SetRowTexts(std::size_t row, std::string name, std::string label, std::string description);
    // Where a row's file now lies (a folder ending in '/'), after it was moved; repaints the row.
    void SetFolder(std::size_t row, const std::string& folder);
    // What the disk now says of a row's file (its size, label and description); repaints the row
    // only where something differs. Gives whether anything did.
    bool UpdateFromDisk(std::size_t row, const FoundFile& found);
    // The row's folder could not be reached (or can again).
    void SetUnreachable(std::size_t row, bool unreachable);

    // Flags of the rows whose name, folder or description (as chosen) holds the query without
    // regard to letter case; an empty query matches nothing.
    std::vector<char> Search(const std::string& query, bool byName, bool byFolder, bool byDescription) const;
    // Flags of the rows whose label is exactly this one.
    std::vector<char> WithLabel(const std::string& label) const;

    // The distinct labels of all rows in first-appearance order (catalog::CollectLabels).
    std::vector<std::string> CollectLabels() const;
    // Megabytes per label (catalog::SumByLabel); a Files size text always converts.
    catalog::LabelSums SumByLabel() const;
    // Hundredths of a megabyte of all rows and of the selected ones.
    void Totals(std::int64_t& all, std::int64_t& selected) const;
    // The catalog file's bytes: every row's full path followed by CR LF, each line as
    // catalog::StoredLine gives it (marked and in UTF-8 where its bytes alone would not read back).
    std::string CatalogFileBytes() const;

protected:
    std::string Column(const FileRow& row, int column) const override;

private:
    // A folder's number was last seen on this file system.
    void SeenOn(std::uint32_t folder, std::uint64_t device);

    char separator_;
    catalog::TextPool folders_;
    std::vector<std::uint64_t> devices_; // by folder number
    catalog::TextPool labels_;
};

// A deque, as the Files rows: sending a million files adds their entries without moving the
// entries already there.
class ArchiveModel : public RowsModel<catalog::ArchiveEntry, std::deque<catalog::ArchiveEntry>> {
public:
    explicit ArchiveModel(QObject* parent = nullptr);

protected:
    std::string Column(const catalog::ArchiveEntry& row, int column) const override;
};

// A row of the Statistics list: a label and the total of its files as a size text.
struct LabelTotal {
    std::string label;
    std::string total;
};

class LabelsModel : public RowsModel<LabelTotal> {
public:
    explicit LabelsModel(QObject* parent = nullptr);

protected:
    std::string Column(const LabelTotal& row, int column) const override;
};
