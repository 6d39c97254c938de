#pragma once

// The rows of the Alarms view: the alarm episodes as main.mdb lists them (the active ones first,
// then the history), each cell computed when it is drawn from the episode and the channel it
// belongs to. Active episodes that nobody acknowledged stand out.
//
// Threads: GUI thread only.

#include <QAbstractTableModel>
#include <QString>
#include <vector>

#include "model/Alarms.h"

namespace quillo {

class TMainDBParamsV4;
class TInUnitV4;

class TAlarmsModel : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Column { kChannel, kStatus, kValue, kOpened, kClosed, kAckedBy, kAcked, kColumns };

    explicit TAlarmsModel(QObject* parent = nullptr);

    void TranslateTexts();
    // The configuration whose main.mdb is listed (not owned); nullptr empties the list.
    void SetBundle(TMainDBParamsV4* bundle);
    // Reads the episodes anew; false when main.mdb could not be read (the rows stay as they were).
    bool Reload();
    // The channels' names may have changed.
    void NamesChanged();

    const TalarmEpisode* EpisodeAt(int row) const;
    int RowOf(std::int64_t id) const;
    // An active episode nobody acknowledged.
    static bool StandsOut(const TalarmEpisode& e) { return e.Active() && e.Acked == 0; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    QString Cell(const TalarmEpisode& e, int column) const;
    const TInUnitV4* Channel(std::int32_t id) const;

    TMainDBParamsV4* bundle_ = nullptr;
    std::vector<TalarmEpisode> rows_;
    QString titles_[kColumns];
};

}  // namespace quillo
