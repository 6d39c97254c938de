#pragma once

// A flat list of input channels, shared by the groups page and the reports page. Rows refer to
// the channels themselves (devices and channels live as long as the program), so a refill only
// removes and adds the rows that changed and the selection survives it. Texts and colours are
// built when the view asks for them.
//
// Threads: GUI thread only; the channels' names and flags are read through their own guards.

#include <QAbstractListModel>
#include <QWidget>
#include <vector>

class QTreeView;

namespace quillo {

class TInUnitV4;
class TMainDBParamsV4;

class TinUnitListModel : public QAbstractListModel {
    Q_OBJECT

public:
    explicit TinUnitListModel(QObject* parent = nullptr);

    // Brings the rows in line with the installed channels, keeping the rows of channels still
    // listed (and with them selection and current row).
    void Fill(TMainDBParamsV4* bundle, bool showDeleted, bool showDisabled);
    // The same for a list of channels chosen by the owner, in its order; the marks say whether
    // deleted and disabled channels get their "(deleted)" or "(disabled)" after the name.
    void Fill(const std::vector<TInUnitV4*>& channels, bool markDeleted, bool markDisabled);
    void Clear();
    void SetTitle(const QString& title);
    // The texts are translated again on the next paint.
    void TranslateTexts();

    TInUnitV4* ChannelAt(int row) const;
    int RowOf(const TInUnitV4* channel) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    std::vector<TInUnitV4*> rows_;
    QString title_;
    bool showDeleted_ = false;
    bool showDisabled_ = false;
};

class TinUnitListViewFr : public QWidget {
    Q_OBJECT

public:
    explicit TinUnitListViewFr(QWidget* parent = nullptr);

    void TranslateTexts();
    // The column's title (hidden unless the owner shows the header).
    void SetColumnTitle(const QString& title);
    // Single selection until the owner switches it.
    void SetMultiSelect(bool on);
    // Without a bundle nothing changes.
    void Fill(TMainDBParamsV4* bundle, bool showDeleted, bool showDisabled);
    void Fill(const std::vector<TInUnitV4*>& channels, bool markDeleted, bool markDisabled);
    // Drops every row (another configuration, or none).
    void Clear();

    int SelectedCount() const;
    // The selected channels in list order.
    std::vector<TInUnitV4*> SelectedChannels() const;
    // The first selected channel, or nullptr.
    TInUnitV4* SelectedChannel() const;
    // Selects exactly these channels (those listed).
    void Select(const std::vector<TInUnitV4*>& channels);

    QTreeView* List() const { return list_; }
    TinUnitListModel* Model() const { return model_; }

signals:
    // The selection changed.
    void changed();

private:
    QTreeView* list_ = nullptr;
    TinUnitListModel* model_ = nullptr;
};

}  // namespace quillo
