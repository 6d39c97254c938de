/*
 * Presents the core log as a two-column table whose row count grows only through Grow; each cell
 * is built on demand from the record LogEntryAt returns, and Entry keeps the last fetched record
 * so the several roles asked for one row read the core once. Records whose normal field is zero
 * are alarms, painted red and bold. TranslateTexts fills the column titles and tells attached
 * views to repaint them.
 */
#include "AlarmLogModel.h"

#include <QBrush>
#include <QFont>
#include <limits>

#include "core/DateTime.h"
#include "ui/common/QtTr.h"

namespace quillo {

TAlarmLogModel::TAlarmLogModel(QObject* parent) : QAbstractTableModel(parent) {
    TranslateTexts();
}

void TAlarmLogModel::TranslateTexts() {
    titles_[kDateColumn] = QTr("Date");
    titles_[kTextColumn] = QTr("Description");
    emit headerDataChanged(Qt::Horizontal, 0, 1);
}

void TAlarmLogModel::Grow(std::size_t count) {
    // Qt's rows are ints; a log longer than that shows its first two thousand million entries.
    const std::size_t limit = static_cast<std::size_t>(std::numeric_limits<int>::max());
    if (count > limit) count = limit;
    // Rows are never removed, so an equal or smaller count adds nothing; with 10 shown and a count
    // of 15, rows 10 to 14 are inserted.
    if (count <= shown_) return;
    beginInsertRows({}, static_cast<int>(shown_), static_cast<int>(count - 1));
    shown_ = count;
    endInsertRows();
}

int TAlarmLogModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(shown_);
}

int TAlarmLogModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : 2;
}

const alarmRec* TAlarmLogModel::Entry(int row) const {
    if (row < 0 || static_cast<std::size_t>(row) >= shown_) return nullptr;
    if (row != cachedRow_) {
        // LogEntryAt may yield no record; the row is still cached as fetched, and Entry then
        // returns nullptr, which data answers with an empty value.
        cached_ = LogEntryAt(static_cast<std::size_t>(row));
        cachedRow_ = row;
    }
    return cached_ ? &*cached_ : nullptr;
}

QVariant TAlarmLogModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    const alarmRec* e = Entry(index.row());
    if (!e) return {};
    // A zero normal field marks an alarm; it picks the colour and font roles below.
    const bool alarm = e->normal == 0;
    switch (role) {
        case Qt::DisplayRole:
            if (index.column() == kDateColumn)
                return QString::fromStdString(FormatDateTime("yyyy.MM.dd hh:mm:ss", e->time));
            return QString::fromStdString(e->text);
        case Qt::ToolTipRole:
            // A message longer than the column is read in full here. As rich text the tooltip
            // wraps it at a readable width instead of running off the screen in one line.
            if (index.column() == kTextColumn)
                return QStringLiteral("<p style=\"white-space:pre-wrap\">%1</p>")
                    .arg(QString::fromStdString(e->text).toHtmlEscaped());
            return {};
        case Qt::ForegroundRole:
            if (alarm) return QBrush(Qt::red);
            return {};
        case Qt::FontRole:
            if (alarm) {
                QFont font;
                font.setBold(true);
                return font;
            }
            return {};
        default:
            return {};
    }
}

QVariant TAlarmLogModel::headerData(int section, Qt::Orientation orientation, int role) const {
    // Only horizontal display titles for sections 0 and 1 exist; anything else gets an empty
    // value.
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section > 1) return {};
    return titles_[section];
}

}  // namespace quillo
