#pragma once
#include "catalog/entry.h"

#include <QAbstractTableModel>
#include <QStringList>

#include <string>
#include <vector>

// A table model that owns its rows; each row is shown through a list of Windows-1251 columns.
template <class Row>
class RowsModel : public QAbstractTableModel {
public:
    explicit RowsModel(QStringList headers, QObject* parent = nullptr)
        : QAbstractTableModel(parent), headers_(std::move(headers)) {}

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

    const std::vector<Row>& rows() const { return rows_; }
    const Row& row(std::size_t i) const { return rows_[i]; }
    std::size_t size() const { return rows_.size(); }

    // Appends a batch with one insertion.
    void Append(std::vector<Row>&& batch);
    // Removes the rows whose flag is set; the rest keep their order.
    void RemoveFlagged(const std::vector<char>& flags);
    // Puts the rows in a new order (a permutation of the old positions).
    void Reorder(const std::vector<std::size_t>& order);
    void Clear();

protected:
    virtual const std::string& Column(const Row& row, int column) const = 0;

    std::vector<Row> rows_;

private:
    QStringList headers_;
};

// A Files row keeps its searched fields lower-cased beside it, so a search pass costs no
// lower-casing per keystroke.
struct FileRow : catalog::CatalogEntry {
    FileRow() = default;
    explicit FileRow(catalog::CatalogEntry entry);
    std::string lowName, lowFolder, lowDescription;
};

class FilesModel : public RowsModel<FileRow> {
public:
    explicit FilesModel(QObject* parent = nullptr);

    void Append(std::vector<catalog::CatalogEntry>&& batch);

    // All texts of a row, as the dialogs and the core want them.
    catalog::CatalogEntry Entry(std::size_t row) const;
    // The one way to change what a user edits in a row; keeps derived data (the lower-cased search
    // copies today) in step and repaints the row.
    void SetRowTexts(std::size_t row, std::string name, std::string label, std::string description);
    // The distinct labels of all rows in first-appearance order (catalog::CollectLabels semantics).
    std::vector<std::string> CollectLabels() const;

protected:
    const std::string& Column(const FileRow& row, int column) const override;
};

class ArchiveModel : public RowsModel<catalog::ArchiveEntry> {
public:
    explicit ArchiveModel(QObject* parent = nullptr);

protected:
    const std::string& Column(const catalog::ArchiveEntry& row, int column) const override;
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
    const std::string& Column(const LabelTotal& row, int column) const override;
};
