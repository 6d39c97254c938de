/*
 * Implements the device tree's model and the frame around it. The model keeps one DeviceRow per
 * device, holding that device's channel pointers. A device index carries a null internal pointer
 * and a channel index carries its parent DeviceRow, which is how index, parent, DeviceAt and
 * ChannelAt tell the two levels apart. Sync walks the list's devices in order, dropping rows in
 * the way and appending new ones with the matching begin/end calls. The frame sets syncing_ while
 * Sync runs, then works out the selected device and channel once and emits selectionChanged only
 * when they differ.
 */
#include "InstDevFr.h"

#include <QHeaderView>
#include <QLabel>
#include <QPalette>
#include <QTreeView>
#include <QVBoxLayout>
#include <algorithm>

#include "core/Identifiers.h"
#include "model/Units.h"
#include "ui/common/CaptionBar.h"
#include "ui/common/QtString.h"
#include "ui/common/QtTr.h"
#include "ui/common/ViewColours.h"

namespace quillo {

namespace {

// A row brought into view (selected by a click or a key, or after a rebuild) shows its address
// first: the view never scrolls sideways to a long name and leaves the address behind.
class TDeviceTree : public QTreeView {
public:
    using QTreeView::QTreeView;
    // The row and parent of the requested index are kept and only its column is swapped for the
    // address column, so horizontal scrolling always aims at the address.
    void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override {
        QTreeView::scrollTo(index.siblingAtColumn(TinstDevModel::AddressColumn), hint);
    }
};

}  // namespace

// A device with bus address 5 shows "5"; one whose address is -1 shows the translated "none".
QString AddressText(const TUnitV4& device) {
    return device.Address() == -1 ? QTr("none") : QString::number(device.Address());
}

// The foreground colour of disabled channel rows; data returns it only for those rows.
QColor TinstDevModel::DisabledColor() {
    return QColor(0x80, 0x80, 0x80);
}

TinstDevModel::TinstDevModel(QObject* parent) : QAbstractItemModel(parent) {}

TinstDevModel::~TinstDevModel() = default;

// Linear search by pointer; -1 when the row is no longer in rows_, which makes parent() return an
// invalid index.
int TinstDevModel::RowOf(const DeviceRow* row) const {
    for (std::size_t i = 0; i < rows_.size(); ++i)
        if (rows_[i].get() == row) return static_cast<int>(i);
    return -1;
}

// Example: rows [A,B,C] and list [A,C,D]. A matches at 0 and stays. For C the scan passes B, so
// row 1 (B) is removed, giving [A,C]. D is found nowhere and is appended. The rows end as [A,C,D].
// A row that moved earlier is lost: rows [A,B] and list [B,A] remove A and then append it again.
void TinstDevModel::Sync(const TUnitListV4& list) {
    const std::vector<TUnitV4*> devices = list.Devices(false);
    int cursor = 0;
    for (TUnitV4* device : devices) {
        // Rows in the way show devices that are gone (or moved): they go, so that the rows after
        // them, still showing the same objects, keep their selection and expansion.
        int mismatch = cursor;
        while (mismatch < static_cast<int>(rows_.size()) && rows_[mismatch]->device != device) ++mismatch;
        if (mismatch > cursor) {
            beginRemoveRows({}, cursor, mismatch - 1);
            rows_.erase(rows_.begin() + cursor, rows_.begin() + mismatch);
            endRemoveRows();
        }
        const std::vector<TInUnitV4*> channels = device->Inputs(false, true);
        // When the scan found the device, row cursor now shows it. When the scan reached the end,
        // the rows from cursor onwards were erased, cursor equals the size, and the else branch
        // inserts the device.
        if (cursor < static_cast<int>(rows_.size())) {
            SyncChannels(cursor, channels);
            // Cells are built on demand from the device, so the whole row is reported as changed
            // in case its name, address or serial number changed.
            emit dataChanged(index(cursor, 0), index(cursor, ColumnCount - 1));
        } else {
            // A new row arrives with all its channels already set, so no separate child insertions
            // are reported.
            beginInsertRows({}, cursor, cursor);
            auto row = std::make_unique<DeviceRow>();
            row->device = device;
            row->channels = channels;
            rows_.push_back(std::move(row));
            endInsertRows();
        }
        ++cursor;
    }
    // Rows left after the last listed device show devices that are gone.
    if (cursor < static_cast<int>(rows_.size())) {
        beginRemoveRows({}, cursor, static_cast<int>(rows_.size()) - 1);
        rows_.erase(rows_.begin() + cursor, rows_.end());
        endRemoveRows();
    }
}

// The same scan as in Sync, applied to one device's channels under the device's index. A channel
// that was found needs no insert. A missing one leaves cursor at the end and is appended.
void TinstDevModel::SyncChannels(int deviceRow, const std::vector<TInUnitV4*>& channels) {
    DeviceRow& row = *rows_[deviceRow];
    const QModelIndex parent = index(deviceRow, 0);
    int cursor = 0;
    for (TInUnitV4* channel : channels) {
        int mismatch = cursor;
        while (mismatch < static_cast<int>(row.channels.size()) && row.channels[mismatch] != channel)
            ++mismatch;
        if (mismatch > cursor) {
            beginRemoveRows(parent, cursor, mismatch - 1);
            row.channels.erase(row.channels.begin() + cursor, row.channels.begin() + mismatch);
            endRemoveRows();
        }
        if (cursor >= static_cast<int>(row.channels.size())) {
            beginInsertRows(parent, cursor, cursor);
            row.channels.push_back(channel);
            endInsertRows();
        }
        ++cursor;
    }
    if (cursor < static_cast<int>(row.channels.size())) {
        beginRemoveRows(parent, cursor, static_cast<int>(row.channels.size()) - 1);
        row.channels.erase(row.channels.begin() + cursor, row.channels.end());
        endRemoveRows();
    }
    // Only column 0 is reported, because a channel row shows text only in the name column. Its
    // name, unit and disabled state may have changed.
    if (!row.channels.empty())
        emit dataChanged(index(0, 0, parent), index(static_cast<int>(row.channels.size()) - 1, 0, parent));
}

// An empty model emits nothing; otherwise a full reset is used, because every object is about to
// go.
void TinstDevModel::Clear() {
    if (rows_.empty()) return;
    beginResetModel();
    rows_.clear();
    endResetModel();
}

// Indexes of another model, for example a proxy, are rejected. A channel index yields its parent
// row's device; a device index is looked up by row and gives nullptr when out of range.
TUnitV4* TinstDevModel::DeviceAt(const QModelIndex& index) const {
    if (!index.isValid() || index.model() != this) return nullptr;
    if (auto* parentRow = static_cast<DeviceRow*>(index.internalPointer())) return parentRow->device;
    return index.row() < static_cast<int>(rows_.size()) ? rows_[index.row()]->device : nullptr;
}

// A device index has a null internal pointer and so gives nullptr here.
TInUnitV4* TinstDevModel::ChannelAt(const QModelIndex& index) const {
    if (!index.isValid() || index.model() != this) return nullptr;
    auto* parentRow = static_cast<DeviceRow*>(index.internalPointer());
    if (!parentRow || index.row() >= static_cast<int>(parentRow->channels.size())) return nullptr;
    return parentRow->channels[index.row()];
}

QModelIndex TinstDevModel::IndexOf(const TUnitV4* device) const {
    for (std::size_t i = 0; i < rows_.size(); ++i)
        if (rows_[i]->device == device) return index(static_cast<int>(i), 0);
    return {};
}

// Returns the first device row whose channel list holds the channel, or an invalid index when no
// row shows it.
QModelIndex TinstDevModel::IndexOf(const TInUnitV4* channel) const {
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        const auto& channels = rows_[i]->channels;
        const auto it = std::find(channels.begin(), channels.end(), channel);
        if (it != channels.end())
            return index(static_cast<int>(it - channels.begin()), 0, index(static_cast<int>(i), 0));
    }
    return {};
}

// Only a device index (null internal pointer) can be a parent, so a channel index has no children.
// Every column exists at both levels.
QModelIndex TinstDevModel::index(int row, int column, const QModelIndex& parent) const {
    if (row < 0 || column < 0 || column >= ColumnCount) return {};
    if (!parent.isValid()) {
        if (row >= static_cast<int>(rows_.size())) return {};
        return createIndex(row, column, nullptr);
    }
    if (parent.internalPointer() || parent.row() >= static_cast<int>(rows_.size())) return {};
    DeviceRow* deviceRow = rows_[parent.row()].get();
    if (row >= static_cast<int>(deviceRow->channels.size())) return {};
    return createIndex(row, column, deviceRow);
}

// The parent row is found again from the DeviceRow pointer, which stays valid while the row exists
// even when rows before it are removed.
QModelIndex TinstDevModel::parent(const QModelIndex& child) const {
    if (!child.isValid()) return {};
    auto* parentRow = static_cast<const DeviceRow*>(child.internalPointer());
    if (!parentRow) return {};
    const int row = RowOf(parentRow);
    return row < 0 ? QModelIndex() : createIndex(row, 0, nullptr);
}

// Only column 0 of a device row has children; a channel row has none.
int TinstDevModel::rowCount(const QModelIndex& parent) const {
    if (!parent.isValid()) return static_cast<int>(rows_.size());
    if (parent.internalPointer() || parent.column() != 0 || parent.row() >= static_cast<int>(rows_.size()))
        return 0;
    return static_cast<int>(rows_[parent.row()]->channels.size());
}

int TinstDevModel::columnCount(const QModelIndex&) const {
    return ColumnCount;
}

QVariant TinstDevModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    switch (section) {
        case NameColumn:
            return QTr("Name");
        case AddressColumn:
            return QTr("Address");
        case SerialColumn:
            return QTr("Serial number");
        default:
            return {};
    }
}

// The view queries headerData again, and headerData translates the titles on each call.
void TinstDevModel::Retranslate() {
    emit headerDataChanged(Qt::Horizontal, 0, ColumnCount - 1);
}

Qt::ItemFlags TinstDevModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

// The tooltip repeats the name column's display text and is empty for the other columns. For a
// disabled channel named "T1" with unit "C", the text is "T1 [ C ] (disabled)" in grey.
QVariant TinstDevModel::data(const QModelIndex& index, int role) const {
    if (role == Qt::ToolTipRole)
        return index.column() == NameColumn ? data(index, Qt::DisplayRole) : QVariant();
    if (role != Qt::DisplayRole && role != Qt::ForegroundRole) return {};
    if (TInUnitV4* channel = ChannelAt(index)) {
        if (index.column() != NameColumn) return {};
        const bool disabled = channel->Disabled();
        if (role == Qt::ForegroundRole) return disabled ? QVariant(QBrush(DisabledColor())) : QVariant();
        QString text =
            QStringLiteral("%1 [ %2 ]").arg(ToQString(channel->Name()), ToQString(channel->Unit()));
        if (disabled) text += QStringLiteral(" (") + QTr("disabled") + QStringLiteral(")");
        return text;
    }
    TUnitV4* device = DeviceAt(index);
    // Device rows have no foreground colour of their own.
    if (!device || role == Qt::ForegroundRole) return {};
    switch (index.column()) {
        case NameColumn:
            return ToQString(device->Name());
        case AddressColumn:
            return AddressText(*device);
        case SerialColumn:
            return ToQString(SerialNumberText(static_cast<std::uint32_t>(device->SerialNumber())));
        default:
            return {};
    }
}

TinstDevFr::TinstDevFr(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("instDevFr"));
    title_ = MakeCaptionBar(this, "TitleLabel");

    model_ = new TinstDevModel(this);
    tree_ = new TDeviceTree(this);
    tree_->setObjectName(QStringLiteral("TreeView"));
    tree_->setModel(model_);
    // The address and serial number are what tells loggers of one type apart: they come first,
    // in view however narrow the tree, with the branches; the names follow in full (long ones
    // scroll sideways instead of being cut off).
    QHeaderView* header = tree_->header();
    header->setStretchLastSection(false);
    header->setSectionResizeMode(QHeaderView::ResizeToContents);
    // The name column moves to the last visual place while staying logical column 0. Sections
    // sized to their contents, with no stretching, let a long name widen the tree and scroll
    // sideways.
    header->moveSection(header->visualIndex(TinstDevModel::NameColumn), TinstDevModel::ColumnCount - 1);
    // The branch lines and indentation are drawn in the address column, which sits visually first.
    tree_->setTreePosition(TinstDevModel::AddressColumn);
    tree_->setUniformRowHeights(true);
    tree_->setSelectionMode(QAbstractItemView::SingleSelection);
    tree_->setSelectionBehavior(QAbstractItemView::SelectRows);
    tree_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tree_->setContextMenuPolicy(Qt::CustomContextMenu);
    // The selection stays as visible as with the focus, so the row whose settings are shown
    // next to the tree is always marked.
    KeepSelectionColours(tree_);

    // Compares the selected objects before and after, so selecting a row that shows the same
    // objects emits nothing.
    connect(tree_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        if (syncing_) return;  // ShowList looks once the rows are settled
        TUnitV4* device = device_;
        TInUnitV4* channel = channel_;
        UpdateSelection();
        if (device != device_ || channel != channel_) emit selectionChanged();
    });
    // A right click on a row makes that row current before the popup is requested. A click on
    // empty space leaves the selection as it is but still requests the popup, at the global
    // position.
    connect(tree_, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        const QModelIndex index = tree_->indexAt(pos);
        if (index.isValid()) tree_->setCurrentIndex(index);
        emit popupRequested(tree_->viewport()->mapToGlobal(pos));
    });

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(title_);
    layout->addWidget(tree_, 1);
    TranslateTexts();
}

TinstDevFr::~TinstDevFr() = default;

void TinstDevFr::TranslateTexts() {
    title_->setText(QTr("Installed devices"));
    model_->Retranslate();
    // Repaints the cells as well, because the "none" and "disabled" texts are translated when they
    // are drawn.
    tree_->viewport()->update();
}

void TinstDevFr::ShowList(const TUnitListV4* list) {
    if (!list) return;
    list_ = list;
    TUnitV4* device = device_;
    TInUnitV4* channel = channel_;
    // Removing a selected row during Sync changes the selection. The flag keeps the handler from
    // reacting to that until all rows are settled.
    syncing_ = true;
    model_->Sync(*list);
    syncing_ = false;
    // The rows that stay keep their selection, so only a lost one shows up here; handlers of the
    // change (which may ask the user) never run while the rows are half rebuilt.
    UpdateSelection();
    if (device != device_ || channel != channel_) emit selectionChanged();
}

void TinstDevFr::Clear() {
    list_ = nullptr;
    // Nothing stays selected once the model is empty, so the selection is cleared directly and a
    // signal is sent only if something was selected before.
    const bool had = device_ || channel_;
    syncing_ = true;
    model_->Clear();
    syncing_ = false;
    device_ = nullptr;
    channel_ = nullptr;
    if (had) emit selectionChanged();
}

void TinstDevFr::UpdateSelection() {
    // Single selection with whole-row behaviour means at most one selected row, given as its
    // column-0 index.
    const QModelIndexList selected = tree_->selectionModel()->selectedRows();
    if (selected.isEmpty()) {
        device_ = nullptr;
        channel_ = nullptr;
        return;
    }
    const QModelIndex& row = selected.front();
    device_ = model_->DeviceAt(row);
    channel_ = model_->ChannelAt(row);
    // A channel row counts only while it is one of its device's live input channels.
    if (channel_ && (!device_ || device_->ChannelKind(channel_) != 1)) channel_ = nullptr;
}

}  // namespace quillo
