/*
 * Backs a flat channel list with a model of channel pointers and wraps it in a view widget. The
 * bundle form of Fill collects the input channels device by device and passes them to the list
 * form, which updates the rows in place by inserting and removing ranges, so selection and current
 * row survive. Texts, marks and colours are worked out in data() each time the view asks. The
 * widget shows the model in a header-less QTreeView used as a single-column list and reports the
 * selection in list order.
 */
#include "InUnitListViewFr.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QTreeView>
#include <QVBoxLayout>
#include <algorithm>

#include "GroupIcons.h"
#include "app/ReportChannels.h"
#include "model/Bundle.h"
#include "ui/common/QtTr.h"
#include "ui/common/ViewColours.h"

namespace quillo {

TinUnitListModel::TinUnitListModel(QObject* parent) : QAbstractListModel(parent) {}

void TinUnitListModel::Fill(TMainDBParamsV4* bundle, bool showDeleted, bool showDisabled) {
    if (!bundle) return;
    std::vector<TInUnitV4*> channels;
    // Devices are filtered by showDeleted, and their inputs by both flags. The same flags then
    // decide the marks.
    for (TUnitV4* device : bundle->Units().Devices(showDeleted)) {
        const std::vector<TInUnitV4*> inputs = device->Inputs(showDeleted, showDisabled);
        channels.insert(channels.end(), inputs.begin(), inputs.end());
    }
    Fill(channels, showDeleted, showDisabled);
}

// Works like the tree's Fill. For example, rows [a,b,c] against channels [a,c,d] keep a, remove b
// when c is found at row 2, then insert d at row 2, leaving nothing trailing to cut.
void TinUnitListModel::Fill(const std::vector<TInUnitV4*>& channels, bool markDeleted, bool markDisabled) {
    showDeleted_ = markDeleted;
    showDisabled_ = markDisabled;
    int row = 0;
    for (TInUnitV4* channel : channels) {
        const auto from = rows_.begin() + row;
        // The search starts at the current row, because earlier rows are already matched.
        const auto found = std::find(from, rows_.end(), channel);
        if (found == rows_.end()) {
            beginInsertRows({}, row, row);
            rows_.insert(from, channel);
            endInsertRows();
        } else {
            // Rows before the channel's own are of channels no longer listed here.
            const int at = static_cast<int>(found - rows_.begin());
            if (at > row) {
                beginRemoveRows({}, row, at - 1);
                rows_.erase(from, found);
                endRemoveRows();
            }
            // The name or the flags may have changed.
            emit dataChanged(index(row), index(row));
        }
        ++row;
    }
    // Rows left after the last channel belong to channels no longer listed.
    if (row < static_cast<int>(rows_.size())) {
        beginRemoveRows({}, row, static_cast<int>(rows_.size()) - 1);
        rows_.resize(static_cast<std::size_t>(row));
        endRemoveRows();
    }
}

void TinUnitListModel::Clear() {
    if (rows_.empty()) return;
    beginResetModel();
    rows_.clear();
    endResetModel();
}

void TinUnitListModel::SetTitle(const QString& title) {
    title_ = title;
    // Lets a visible header repaint with the new title.
    emit headerDataChanged(Qt::Horizontal, 0, 0);
}

void TinUnitListModel::TranslateTexts() {
    // The "deleted" and "disabled" marks are translated inside data(), so a repaint of every row
    // is enough.
    if (!rows_.empty()) emit dataChanged(index(0), index(static_cast<int>(rows_.size()) - 1));
}

TInUnitV4* TinUnitListModel::ChannelAt(int row) const {
    if (row < 0 || row >= static_cast<int>(rows_.size())) return nullptr;
    return rows_[static_cast<std::size_t>(row)];
}

int TinUnitListModel::RowOf(const TInUnitV4* channel) const {
    const auto it = std::find(rows_.begin(), rows_.end(), channel);
    return it == rows_.end() ? -1 : static_cast<int>(it - rows_.begin());
}

int TinUnitListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant TinUnitListModel::data(const QModelIndex& index, int role) const {
    const TInUnitV4* channel = ChannelAt(index.row());
    if (!channel || index.column() != 0) return {};
    switch (role) {
        case Qt::DisplayRole: {
            const QString name = QString::fromStdString(channel->Name());
            // A channel both deleted and disabled is marked only "(deleted)" when deleted channels
            // are marked.
            if (showDeleted_ && ChannelShownDeleted(*channel))
                return QStringLiteral("%1 (%2)").arg(name, QTr("deleted"));
            if (showDisabled_ && channel->Disabled())
                return QStringLiteral("%1 (%2)").arg(name, QTr("disabled"));
            return name;
        }
        case Qt::DecorationRole:
            return ChannelIcon();
        case Qt::ForegroundRole:
            // Colours do not depend on the marks: a deleted channel is greyed even when its mark
            // is off.
            if (ChannelShownDeleted(*channel)) return DeletedChannelColor();
            if (channel->Disabled()) return DisabledChannelColor();
            return {};
        default:
            return {};
    }
}

QVariant TinUnitListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (section == 0 && orientation == Qt::Horizontal && role == Qt::DisplayRole) return title_;
    return {};
}

TinUnitListViewFr::TinUnitListViewFr(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("inUnitListViewFr"));
    model_ = new TinUnitListModel(this);
    list_ = new QTreeView(this);
    list_->setObjectName(QStringLiteral("ListV"));
    list_->setModel(model_);
    // No root decoration and no expanding, so the tree view behaves as a single-column list that
    // still has a header for the title.
    list_->setRootIsDecorated(false);
    list_->setItemsExpandable(false);
    list_->setUniformRowHeights(true);
    list_->setHeaderHidden(true);
    list_->header()->setStretchLastSection(true);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setIconSize(QSize(16, 16));
    // The selection stays as visible when the list loses the focus to the buttons.
    KeepSelectionColours(list_);
    connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &TinUnitListViewFr::changed);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(list_);
    // Sets the initial title.
    TranslateTexts();
}

void TinUnitListViewFr::TranslateTexts() {
    model_->SetTitle(QTr("Device"));
    model_->TranslateTexts();
}

void TinUnitListViewFr::SetColumnTitle(const QString& title) {
    model_->SetTitle(title);
}

void TinUnitListViewFr::SetMultiSelect(bool on) {
    list_->setSelectionMode(on ? QAbstractItemView::ExtendedSelection : QAbstractItemView::SingleSelection);
}

void TinUnitListViewFr::Fill(TMainDBParamsV4* bundle, bool showDeleted, bool showDisabled) {
    model_->Fill(bundle, showDeleted, showDisabled);
}

void TinUnitListViewFr::Fill(const std::vector<TInUnitV4*>& channels, bool markDeleted, bool markDisabled) {
    model_->Fill(channels, markDeleted, markDisabled);
}

void TinUnitListViewFr::Clear() {
    model_->Clear();
}

int TinUnitListViewFr::SelectedCount() const {
    return static_cast<int>(list_->selectionModel()->selectedRows().size());
}

std::vector<TInUnitV4*> TinUnitListViewFr::SelectedChannels() const {
    std::vector<int> rows;
    // selectedRows gives rows in selection order, so they are sorted into list order. Rows without
    // a channel are skipped.
    for (const QModelIndex& index : list_->selectionModel()->selectedRows()) rows.push_back(index.row());
    std::sort(rows.begin(), rows.end());
    std::vector<TInUnitV4*> out;
    for (int row : rows)
        if (TInUnitV4* channel = model_->ChannelAt(row)) out.push_back(channel);
    return out;
}

TInUnitV4* TinUnitListViewFr::SelectedChannel() const {
    const std::vector<TInUnitV4*> selected = SelectedChannels();
    // The first in list order, not the first one clicked.
    return selected.empty() ? nullptr : selected.front();
}

void TinUnitListViewFr::Select(const std::vector<TInUnitV4*>& channels) {
    QItemSelection selection;
    for (const TInUnitV4* channel : channels) {
        const int row = model_->RowOf(channel);
        // Channels not in the list are skipped. An empty vector therefore clears the selection,
        // because of ClearAndSelect.
        if (row >= 0) selection.select(model_->index(row), model_->index(row));
    }
    list_->selectionModel()->select(selection,
                                    QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

}  // namespace quillo
