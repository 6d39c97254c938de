/*
 * Keeps the episodes read from the configuration's database as a plain vector, replaced whole
 * inside a model reset, so row numbers are the vector's indices. No cell text is stored: data
 * calls Cell, which looks up the episode's channel in the configuration's units each time. Because
 * of this, name or unit changes need only NamesChanged to repaint. Styling comes from the
 * episode's state: red text while active, bold while active and unacknowledged, and a background
 * that depends on the row.
 */
#include "AlarmsModel.h"

#include <QBrush>
#include <QColor>
#include <QFont>
#include <cstdio>

#include "model/Bundle.h"
#include "model/Units.h"
#include "ui/common/DateTimeText.h"
#include "ui/common/QtString.h"
#include "ui/common/QtTr.h"
#include "ui/common/ViewColours.h"
#include "ui/devices/ChannelAlarms.h"

namespace quillo {

TAlarmsModel::TAlarmsModel(QObject* parent) : QAbstractTableModel(parent) {
    TranslateTexts();
}

void TAlarmsModel::TranslateTexts() {
    titles_[kChannel] = QTr("Channel");
    titles_[kStatus] = QTr("Status");
    titles_[kValue] = QTr("Value");
    titles_[kOpened] = QTr("Opened");
    titles_[kClosed] = QTr("Closed");
    titles_[kAckedBy] = QTr("Acknowledged by");
    titles_[kAcked] = QTr("Acknowledged");
    // Header titles and cell texts both come from the catalog, so both are announced as changed.
    // dataChanged is skipped on an empty model, where rowCount() - 1 would be -1.
    emit headerDataChanged(Qt::Horizontal, 0, kColumns - 1);
    if (!rows_.empty()) emit dataChanged(index(0, 0), index(rowCount() - 1, kColumns - 1));
}

void TAlarmsModel::SetBundle(TMainDBParamsV4* bundle) {
    // The rows belong to the previous configuration, so they are dropped; the next Reload fills
    // them again.
    beginResetModel();
    bundle_ = bundle;
    rows_.clear();
    endResetModel();
}

bool TAlarmsModel::Reload() {
    if (!bundle_) return false;
    std::vector<TalarmEpisode> episodes;
    // Reading into a local vector first means a failed read (a non-zero result) leaves the shown
    // rows and the view untouched.
    if (bundle_->Database().LoadAlarmEpisodes({}, episodes) != 0) return false;
    beginResetModel();
    rows_ = std::move(episodes);
    endResetModel();
    return true;
}

void TAlarmsModel::NamesChanged() {
    // Only the channel, status and value columns use the channel's data, so only those columns are
    // repainted.
    if (!rows_.empty()) emit dataChanged(index(0, kChannel), index(rowCount() - 1, kValue));
}

const TalarmEpisode* TAlarmsModel::EpisodeAt(int row) const {
    // An invalid current index gives row -1, which returns nullptr; callers treat that as no
    // selection.
    if (row < 0 || static_cast<std::size_t>(row) >= rows_.size()) return nullptr;
    return &rows_[static_cast<std::size_t>(row)];
}

int TAlarmsModel::RowOf(std::int64_t id) const {
    // The first match wins; -1 when the ID is not listed.
    for (std::size_t i = 0; i < rows_.size(); ++i)
        if (rows_[i].ID == id) return static_cast<int>(i);
    return -1;
}

const TInUnitV4* TAlarmsModel::Channel(std::int32_t id) const {
    // Returns nullptr for a channel missing from the configuration or when no configuration is
    // bound; Cell then falls back to the bare ID and to 2 decimals.
    return bundle_ ? bundle_->Units().FindInputById(id) : nullptr;
}

QString TAlarmsModel::Cell(const TalarmEpisode& e, int column) const {
    const TInUnitV4* channel = Channel(e.ChannelID);
    switch (column) {
        case kChannel:
            // A channel that cannot be found still shows its ID, for example 17 in the translated
            // "Channel %d".
            if (!channel) return QTrf("Channel %d", static_cast<int>(e.ChannelID));
            return ToQString(channel->Device().Name()) + QStringLiteral(": ") + ToQString(channel->Name());
        case kStatus: {
            // The channel's own status text wins; an empty text falls back to the general text for
            // the status.
            const std::string text = TChannelAlarmChoices::StatusText(e.Status, channel);
            return ToQString(text.empty() ? AlarmStatusText(e.Status) : text);
        }
        case kValue: {
            // A logger that does not answer gives no value.
            if (e.Status == -1) return {};
            char buf[64];
            // Uses the channel's display decimals, or 2 without a channel; for example, 21.456
            // with no channel shows as "21.46".
            std::snprintf(buf, sizeof buf, "%.*f", channel ? channel->DisplayDecimals() : 2, e.Value);
            QString text = QString::fromLatin1(buf);
            if (channel && !channel->Unit().empty()) text += QLatin1Char(' ') + ToQString(channel->Unit());
            return text;
        }
        case kOpened:
            return StandardDateTimeText(e.Opened);
        case kClosed:
            // An episode still active has no closing time, so the word "active" is shown instead.
            return e.Active() ? QTr("active") : StandardDateTimeText(e.Closed);
        case kAckedBy:
            return ToQString(e.AckedBy);
        case kAcked:
            // Zero means not acknowledged and gives an empty cell.
            return e.Acked == 0 ? QString() : StandardDateTimeText(e.Acked);
        default:
            return {};
    }
}

int TAlarmsModel::rowCount(const QModelIndex& parent) const {
    // A flat table: any valid parent has no child rows.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int TAlarmsModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kColumns;
}

QVariant TAlarmsModel::data(const QModelIndex& index, int role) const {
    const TalarmEpisode* e = index.isValid() ? EpisodeAt(index.row()) : nullptr;
    if (!e) return {};
    switch (role) {
        case Qt::DisplayRole:
            return Cell(*e, index.column());
        case Qt::ForegroundRole:
            // The red of values in alarm elsewhere in the program.
            if (e->Active()) return QBrush(QColor(Qt::red));
            return {};
        case Qt::FontRole:
            if (StandsOut(*e)) {
                QFont bold;
                bold.setBold(true);
                return bold;
            }
            return {};
        case Qt::BackgroundRole:
            if (ShadedRow(index.row())) return QBrush(BandColor());
            return {};
        default:
            return {};
    }
}

QVariant TAlarmsModel::headerData(int section, Qt::Orientation orientation, int role) const {
    // Only horizontal display titles within the column range are given.
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= kColumns)
        return {};
    return titles_[section];
}

}  // namespace quillo
