#pragma once

// The tree of installed devices with their input channels. The model keeps only references to
// the devices and channels and builds every cell when the view asks, so a renamed channel shows
// its new name on the next paint. A rebuild synchronises the rows with the list instead of
// resetting the model: rows that still show the same objects stay, and with them the view's
// selection and expanded branches.
//
// Threads: GUI thread only. The lists may grow on other threads (installation, data-file import);
// the tree follows them when told to rebuild.

#include <QAbstractItemModel>
#include <QWidget>
#include <memory>
#include <vector>

class QLabel;
class QTreeView;

namespace quillo {

class TUnitV4;
class TInUnitV4;
class TUnitListV4;

// A device's bus address as the pages show it ("none" for a device that has none).
QString AddressText(const TUnitV4& device);

class TinstDevModel : public QAbstractItemModel {
    Q_OBJECT

public:
    // A device row shows its name, bus address and serial number, so that loggers of one type
    // are told apart; a channel row only its name and unit.
    enum Column { NameColumn = 0, AddressColumn, SerialColumn, ColumnCount };

    static QColor DisabledColor();

    explicit TinstDevModel(QObject* parent = nullptr);
    ~TinstDevModel() override;

    // Brings the rows in line with the list's devices that are not deleted and their channels
    // that are not deleted (disabled ones included).
    void Sync(const TUnitListV4& list);
    // Drops every row (the objects are about to go).
    void Clear();

    // The device of a device row or of a channel row's parent; nullptr for an invalid index.
    TUnitV4* DeviceAt(const QModelIndex& index) const;
    // The channel of a channel row; nullptr for a device row.
    TInUnitV4* ChannelAt(const QModelIndex& index) const;
    QModelIndex IndexOf(const TUnitV4* device) const;
    QModelIndex IndexOf(const TInUnitV4* channel) const;

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    // The column titles are translated anew.
    void Retranslate();

private:
    struct DeviceRow {
        TUnitV4* device = nullptr;
        std::vector<TInUnitV4*> channels;
    };
    int RowOf(const DeviceRow* row) const;
    void SyncChannels(int deviceRow, const std::vector<TInUnitV4*>& channels);

    std::vector<std::unique_ptr<DeviceRow>> rows_;
};

class TinstDevFr : public QWidget {
    Q_OBJECT

public:
    explicit TinstDevFr(QWidget* parent = nullptr);
    ~TinstDevFr() override;

    void TranslateTexts();
    // Remembers the list and synchronises the tree with it; nullptr leaves the tree as it is.
    void ShowList(const TUnitListV4* list);
    // Empties the tree and forgets the list (its objects are going).
    void Clear();
    // Works out the selected device and channel from the selected row; no row selected means
    // nothing selected.
    void UpdateSelection();
    TUnitV4* SelectedDevice() const { return device_; }
    TInUnitV4* SelectedChannel() const { return channel_; }

    QTreeView* Tree() const { return tree_; }
    TinstDevModel* Model() const { return model_; }

signals:
    // The selected row changed (after a click, a key or a rebuild that removed it).
    void selectionChanged();
    // A right click at pos (tree viewport coordinates), after its row was selected.
    void popupRequested(const QPoint& globalPos);

private:
    QLabel* title_ = nullptr;
    QTreeView* tree_ = nullptr;
    TinstDevModel* model_ = nullptr;
    const TUnitListV4* list_ = nullptr;
    TUnitV4* device_ = nullptr;
    TInUnitV4* channel_ = nullptr;
    bool syncing_ = false;
};

}  // namespace quillo
