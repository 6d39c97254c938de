#pragma once

// The rows of the table report, read from the report thread's table result when the view asks
// for them: nothing is loaded or computed per row when a result arrives, so a year of one-minute
// rows shows and scrolls as fast as a day. The cells of the row asked for last are kept, since a
// view paints row by row and asks every cell for several roles.
//
// Threads: GUI thread only. The report thread replaces its table result only after the view has
// been told (the row count drops to 0 first), and guards the file while a cell is read.

#include <QAbstractTableModel>
#include <QColor>
#include <QStringList>
#include <cstdint>
#include <string>
#include <vector>

namespace quillo {

class TReportThr;

class TReportTableModel : public QAbstractTableModel {
    Q_OBJECT

public:
    // Cells that are not plain values (errors, missing values, range marks).
    static QColor ErrorTextColor() { return {255, 0, 0}; }

    explicit TReportTableModel(QObject* parent = nullptr);

    void SetReportThread(TReportThr* reportThread);
    // A new table: the column titles (the date column first) and the row count.
    void SetColumns(const std::vector<std::string>& titles, std::int32_t rowCount);
    void Clear();

    // Whether the cell's text is drawn red.
    bool ErrorCell(int row, int column) const;
    // How many rows were read from the report file so far (one read serves a whole row).
    std::uint64_t RowsRead() const { return rowsRead_; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    struct RowCells {
        int row = -1;
        QStringList texts;         // per view column
        std::vector<bool> errors;  // per view column
    };
    const RowCells& Cells(int row) const;

    TReportThr* thread_ = nullptr;
    QStringList titles_;
    int rows_ = 0;
    mutable RowCells cache_;
    mutable std::uint64_t rowsRead_ = 0;
};

}  // namespace quillo
