/*
 * Serves the table report to a view straight from the report thread. Column titles and the row
 * count are set at once under a model reset, and each cell's text and error flag are fetched from
 * the thread only when the view asks for them. Cells fills a one-row cache, so the display,
 * foreground and background roles of a row cost a single read. Every reset (a new thread, new
 * columns, Clear) empties that cache, so texts of an earlier table are never served.
 */
#include "ReportTableModel.h"

#include "reports/ReportThr.h"
#include "ui/common/ViewColours.h"

namespace quillo {

TReportTableModel::TReportTableModel(QObject* parent) : QAbstractTableModel(parent) {}

void TReportTableModel::SetReportThread(TReportThr* reportThread) {
    beginResetModel();
    thread_ = reportThread;
    // Setting the cache to {} puts its row back to -1, which no real row matches.
    cache_ = {};
    endResetModel();
}

void TReportTableModel::SetColumns(const std::vector<std::string>& titles, std::int32_t rowCount) {
    beginResetModel();
    titles_.clear();
    for (const std::string& title : titles) titles_ << QString::fromStdString(title);
    // A negative row count becomes an empty table.
    rows_ = rowCount > 0 ? rowCount : 0;
    cache_ = {};
    endResetModel();
}

void TReportTableModel::Clear() {
    SetColumns({}, 0);
}

int TReportTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : rows_;
}

int TReportTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(titles_.size());
}

const TReportTableModel::RowCells& TReportTableModel::Cells(int row) const {
    // A hit when the view asks for the same row again. Only a miss reads from the thread and
    // counts in rowsRead_.
    if (cache_.row == row) return cache_;
    const int columns = static_cast<int>(titles_.size());
    cache_.row = row;
    cache_.texts.clear();
    cache_.errors.assign(static_cast<std::size_t>(columns), false);
    std::string text;
    for (int c = 0; c < columns; ++c) {
        int result = -1;
        // Column 0 is the row's date. View column c > 0 is stored cell c-1, so view column 3 reads
        // stored column 2.
        if (thread_)
            result = c == 0 ? thread_->FormatRowDate(row, " ", text)
                            : thread_->FormatStoredCell(row, 0, false, c - 1, text);
        else
            text.clear();
        cache_.texts << QString::fromStdString(text);
        // A nonzero result marks the cell as an error, and the date column is never marked.
        // Without a thread, result stays -1 and every value column is marked.
        cache_.errors[static_cast<std::size_t>(c)] = c > 0 && result != 0;
    }
    ++rowsRead_;
    return cache_;
}

bool TReportTableModel::ErrorCell(int row, int column) const {
    // Out-of-range cells are answered here, so Cells is never filled for a row outside the table.
    if (row < 0 || row >= rows_ || column < 0 || column >= columnCount()) return false;
    return Cells(row).errors[static_cast<std::size_t>(column)];
}

QVariant TReportTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rows_ || index.column() >= columnCount()) return {};
    switch (role) {
        case Qt::DisplayRole:
            return Cells(index.row()).texts.at(index.column());
        case Qt::ForegroundRole:
            if (ErrorCell(index.row(), index.column())) return ErrorTextColor();
            return {};
        case Qt::BackgroundRole:
            if (ShadedRow(index.row())) return BandColor();
            return {};
        default:
            return {};
    }
}

QVariant TReportTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    // Only the horizontal display texts come from titles_; everything else is the base class's
    // answer.
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < titles_.size())
        return titles_.at(section);
    return QAbstractTableModel::headerData(section, orientation, role);
}

}  // namespace quillo
