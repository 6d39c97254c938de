#pragma once

// The property grid's rows, computed on demand from one record per property. Top rows are the
// groups (internal id 0), their children the properties (internal id = group + 1).

#include <QAbstractItemModel>
#include <QIcon>
#include <functional>
#include <vector>

#include "ui/props/PropEditFr.h"

namespace quillo {

class TPropModel : public QAbstractItemModel {
    Q_OBJECT

public:
    static constexpr int kCaptionColumn = 0;
    static constexpr int kValueColumn = 1;
    static constexpr int kRowHeight = 20;

    // What the grid keeps of a property between two loads.
    struct Row {
        std::uint8_t kind = pkReadOnly;
        QString text;
        bool modified = false;  // an edit changed the text; kept until the next load
        TvalDescArray choices;
    };

    explicit TPropModel(QObject* parent = nullptr);

    void SetTitles(const QString& caption, const QString& value);
    void Rebuild(const TarrayRootLevel* levels);
    void SetEditable(bool on);
    // The property of an index, or nullptr for a group row or an invalid index.
    const Row* RowAt(const QModelIndex& index) const;
    bool IsProperty(const QModelIndex& index) const { return RowAt(index) != nullptr; }
    // Changes the editor kind of property p of group g (its text and modified mark stay).
    void SetKind(int g, int p, std::uint8_t kind);
    // Takes an edit's text; false when it equals the row's text (nothing changes then).
    bool TakeEdit(const QModelIndex& index, const QString& text);
    // Group of a property index.
    static int GroupOf(const QModelIndex& index) { return int(index.internalId()) - 1; }
    // The formats of the date and time kinds (the system's, with four-digit years).
    static QString DateFormat();
    static QString TimeFormat(std::uint8_t kind);

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

signals:
    // An edit changed the text of property p of group g.
    void edited(int g, int p, const QString& text);

private:
    const TarrayRootLevel* levels_ = nullptr;
    std::vector<std::vector<Row>> rows_;
    QString titles_[2];
    bool editable_ = false;
    QIcon groupIcon_, readOnlyIcon_, editableIcon_;
};

}  // namespace quillo
