#pragma once

// The event log as a two-column table ("Date", "Description") over the core's log. Cells are
// built when the view asks for them, straight from the core's records, so the model holds no copy
// of the entries and stays cheap with hundreds of thousands of them.
//
// Threads: GUI thread only. Worker threads add entries to the core log; the model learns about
// them only when the owner calls Grow with the core's count.

#include <QAbstractTableModel>
#include <cstddef>
#include <optional>

#include "core/Log.h"

namespace quillo {

class TAlarmLogModel : public QAbstractTableModel {
    Q_OBJECT

public:
    static constexpr int kDateColumn = 0;
    static constexpr int kTextColumn = 1;

    explicit TAlarmLogModel(QObject* parent = nullptr);

    // Shows the entries up to count (the log only ever grows).
    void Grow(std::size_t count);
    std::size_t Shown() const { return shown_; }
    // Sets the translated column titles.
    void TranslateTexts();

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    // The entry of a row. A painted row asks for several roles of two cells in a row; entries
    // never change once added, so the last one fetched is kept.
    const alarmRec* Entry(int row) const;

    std::size_t shown_ = 0;
    QString titles_[2];
    mutable int cachedRow_ = -1;
    mutable std::optional<alarmRec> cached_;
};

}  // namespace quillo
