/*
 * Lists channel pointers in row order, with a map from identifier to row. Rebuild resets both, and
 * the views then ask for every cell again. ValuesChanged and TicksChanged each repaint only one
 * column. data goes through multiData, so one call reads the reading once for every role it is
 * asked. The check boxes read the trend state; a click only emits tickToggled and changes nothing
 * until the page calls TicksChanged.
 */
#include "CurrMeasModel.h"

#include <QBrush>
#include <QModelRoleData>

#include "app/TrendPageState.h"
#include "comm/InSeriesAsk.h"
#include "model/Units.h"
#include "ui/common/QtTr.h"
#include "ui/common/ViewColours.h"
#include "ui/reports/ChartStyle.h"

namespace quillo {

TCurrMeasModel::TCurrMeasModel(QObject* parent) : QAbstractTableModel(parent) {
    // The headers have their texts before the first retranslate.
    TranslateTexts();
}

void TCurrMeasModel::TranslateTexts() {
    titles_[kNameColumn] = QTr("Device name");
    titles_[kUnitColumn] = QTr("[unit]");
    titles_[kValueColumn] = QTr("Curr. measurement");
    emit headerDataChanged(Qt::Horizontal, 0, kColumns - 1);
}

int TCurrMeasModel::Add(TInUnitV4* channel) {
    // The next row index goes in only for a new identifier. Example: with 2 rows a new channel
    // gets row 2, while a repeated identifier keeps its first row and returns -1.
    const auto [it, added] = rowById_.try_emplace(channel->IDLogDev(), static_cast<int>(rows_.size()));
    if (!added) return -1;
    rows_.push_back(channel);
    return it->second;
}

void TCurrMeasModel::Rebuild(const TUnitListV4* units) {
    // Every row pointer is replaced, so the views must drop all indexes they hold.
    beginResetModel();
    rows_.clear();
    rowById_.clear();
    if (units) {
        // Devices known only from data files have no address: nothing to poll, so no row.
        for (const TUnitV4* device : units->Devices(true)) {
            if (device->Address() == -1) continue;
            // Channels whose identifier is already listed are skipped by Add.
            for (TInUnitV4* channel : device->Inputs(false, true)) Add(channel);
        }
    }
    endResetModel();
}

void TCurrMeasModel::ValuesChanged() {
    if (rows_.empty()) return;
    // Both roles, since a new reading can change the text and the alarm colour together.
    emit dataChanged(index(0, kValueColumn), index(static_cast<int>(rows_.size()) - 1, kValueColumn),
                     {Qt::DisplayRole, Qt::ForegroundRole});
}

void TCurrMeasModel::TicksChanged() {
    if (rows_.empty()) return;
    emit dataChanged(index(0, kNameColumn), index(static_cast<int>(rows_.size()) - 1, kNameColumn),
                     {Qt::CheckStateRole, Qt::DecorationRole});
}

std::vector<std::int32_t> TCurrMeasModel::ChannelIds() const {
    std::vector<std::int32_t> ids;
    ids.reserve(rows_.size());
    for (const TInUnitV4* channel : rows_) ids.push_back(channel->IDLogDev());
    return ids;
}

Qt::ItemFlags TCurrMeasModel::flags(const QModelIndex& index) const {
    Qt::ItemFlags f = QAbstractTableModel::flags(index);
    // The check box exists only while a trend state is set.
    if (trend_ && index.isValid() && index.column() == kNameColumn) f |= Qt::ItemIsUserCheckable;
    return f;
}

// The value is not stored: the page toggles the tick and answers with TicksChanged, so the box
// shows the trend state's answer, not the click.
bool TCurrMeasModel::setData(const QModelIndex& index, const QVariant&, int role) {
    const TInUnitV4* channel = index.isValid() ? ChannelAt(index.row()) : nullptr;
    if (!trend_ || !channel || role != Qt::CheckStateRole || index.column() != kNameColumn) return false;
    emit tickToggled(channel->IDLogDev());
    return true;
}

int TCurrMeasModel::RowOf(std::int32_t idLogDev) const {
    const auto it = rowById_.find(idLogDev);
    return it == rowById_.end() ? -1 : it->second;
}

const TInUnitV4* TCurrMeasModel::ChannelAt(int row) const {
    // Out-of-range rows, negative ones included, give nullptr instead of indexing the vector.
    if (row < 0 || static_cast<std::size_t>(row) >= rows_.size()) return nullptr;
    return rows_[static_cast<std::size_t>(row)];
}

int TCurrMeasModel::rowCount(const QModelIndex& parent) const {
    // A flat table: no index has children.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int TCurrMeasModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kColumns;
}

QVariant TCurrMeasModel::data(const QModelIndex& index, int role) const {
    QModelRoleData one(role);
    multiData(index, QModelRoleDataSpan(one));
    return one.data();
}

void TCurrMeasModel::multiData(const QModelIndex& index, QModelRoleDataSpan roleDataSpan) const {
    // Roles this model does not answer stay empty rather than keeping a stale value.
    for (QModelRoleData& d : roleDataSpan) d.clearData();
    const TInUnitV4* channel = index.isValid() ? ChannelAt(index.row()) : nullptr;
    if (!channel) return;
    const int column = index.column();
    // The text and its alarm mark come from one reading, so a cell is never drawn with the
    // colour of another reading than its text.
    bool alarm = false;
    QString text;
    // Only the value column reads the alarm state; the other columns never draw red.
    if (column == kValueColumn)
        text = QString::fromStdString(CurrentValueText(*channel, &alarm));
    else if (column == kNameColumn)
        text = QString::fromStdString(channel->Name());
    else
        text = QStringLiteral("[%1]").arg(QString::fromStdString(channel->Unit()));
    for (QModelRoleData& d : roleDataSpan) {
        switch (d.role()) {
            case Qt::DisplayRole:
                d.setData(text);
                break;
            case Qt::TextAlignmentRole:
                d.setData(column == kNameColumn ? int(Qt::AlignLeft | Qt::AlignVCenter)
                                                : int(Qt::AlignCenter));
                break;
            case Qt::ForegroundRole:
                // Without an alarm no foreground is set, so the delegate sees no colour of the
                // item's own and uses the near-white selection text.
                if (alarm) d.setData(QBrush(AlarmColor()));
                break;
            case Qt::BackgroundRole:
                // Example: row 4 is in band 4 / 3 = 1, which is odd, so it is grey; row 6 is in
                // band 2 and is not.
                if (ShadedRow(index.row())) d.setData(QBrush(BandColor()));
                break;
            case Qt::CheckStateRole:
                if (trend_ && column == kNameColumn)
                    d.setData(trend_->Ticked(channel->IDLogDev()) ? Qt::Checked : Qt::Unchecked);
                break;
            case Qt::DecorationRole:
                // The colour of the channel's trend line.
                if (trend_ && column == kNameColumn)
                    if (const auto c = trend_->Colour(channel->IDLogDev())) d.setData(ChartQColor(*c));
                break;
            default:
                break;
        }
    }
}

QVariant TCurrMeasModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= kColumns) return {};
    if (role == Qt::DisplayRole) return titles_[section];
    if (role == Qt::TextAlignmentRole)
        return section == kNameColumn ? int(Qt::AlignLeft | Qt::AlignVCenter) : int(Qt::AlignCenter);
    return {};
}

}  // namespace quillo
