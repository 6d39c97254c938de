#pragma once

// The polled input channels as a three-column table: name, "[unit]", current value. The model
// keeps only references to the channels (in row order, with a map from channel identifier to row);
// every cell is built when the view asks for it from the channel's latest reading.
//
// Threads: GUI thread only. The communication thread writes the channels' readings, which the
// channel hands out as one consistent snapshot, and reports through the UI link; the channel list
// itself changes only here, on RefreshChannels.

#include <QAbstractTableModel>
#include <QColor>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace quillo {

class TInUnitV4;
class TTrendPageState;
class TUnitListV4;

class TCurrMeasModel : public QAbstractTableModel {
    Q_OBJECT

public:
    static constexpr int kNameColumn = 0;
    static constexpr int kUnitColumn = 1;
    static constexpr int kValueColumn = 2;
    static constexpr int kColumns = 3;
    static QColor AlarmColor() { return QColor(Qt::red); }

    explicit TCurrMeasModel(QObject* parent = nullptr);

    // Rebuilds the rows from the channels of devices with a bus address that are not deleted;
    // nullptr empties the list.
    void Rebuild(const TUnitListV4* units);
    // The value column changed for every row.
    void ValuesChanged();
    void TranslateTexts();

    // The trend's ticks (not owned): the name column gets a check box and, when ticked, the
    // colour of the channel's line. A click on a check box asks through tickToggled; the page
    // decides and calls TicksChanged.
    void SetTrendState(const TTrendPageState* state) { trend_ = state; }
    void TicksChanged();
    // The identifiers of the channels listed, in row order.
    std::vector<std::int32_t> ChannelIds() const;

    // -1 when the channel is not listed.
    int RowOf(std::int32_t idLogDev) const;
    const TInUnitV4* ChannelAt(int row) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    void multiData(const QModelIndex& index, QModelRoleDataSpan roleDataSpan) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

signals:
    void tickToggled(std::int32_t idLogDev);

private:
    // Adds the channel unless one with its identifier is listed; its row or -1.
    int Add(TInUnitV4* channel);

    std::vector<TInUnitV4*> rows_;
    std::unordered_map<std::int32_t, int> rowById_;
    QString titles_[kColumns];
    const TTrendPageState* trend_ = nullptr;
};

}  // namespace quillo
