#pragma once

// The in-place editor of the property grid: makes the editor of a property's kind on its value
// cell, starts it on the row's text, takes the text back when the edit ends, and moves on with
// Enter, Up and Down as a keyboard user expects.
//
// Threads: GUI thread only.

#include <QComboBox>
#include <QPointer>
#include <QStyledItemDelegate>
#include <functional>

#include "ui/props/PropEditFr.h"

class QTreeView;

namespace quillo {

class TPropModel;

// The drop-down of the multiple-choice kind: a check box per choice; the closed box shows the
// selected choices. Clicking a choice (or Space on it) toggles it and leaves the list open.
class TCheckComboBox : public QComboBox {
    Q_OBJECT

public:
    static constexpr int kMaxLines = 6;

    explicit TCheckComboBox(QWidget* parent = nullptr);
    void SetChoices(const std::vector<valDesc>& choices);
    bool IsChecked(int i) const;
    void SetChecked(int i, bool on);
    QString Text() const;

signals:
    void checksChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
};

class TPropertyEditLink : public QStyledItemDelegate {
    Q_OBJECT

public:
    static constexpr int kMaxTextLength = 1024;

    // changed: told on every change the user makes in an editor.
    TPropertyEditLink(QTreeView* tree, TPropModel* model, std::function<void()> changed);

    // The running edit's editor, if any.
    QWidget* Editor() const { return editor_; }
    QModelIndex EditIndex() const { return editor_ ? QModelIndex(editIndex_) : QModelIndex(); }
    // Ends the running edit: take its value over (true) or drop it.
    void EndEdit(bool takeValue);
    // The text an editor holds now.
    static QString EditorText(QWidget* editor, std::uint8_t kind);

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* MakeEditor(QWidget* parent, std::uint8_t kind, const QString& text,
                        const TvalDescArray& choices) const;
    bool TakesOverKey(QWidget* editor, const QKeyEvent& key) const;

    QTreeView* tree_;
    TPropModel* model_;
    std::function<void()> changed_;
    mutable QPointer<QWidget> editor_;
    mutable QPersistentModelIndex editIndex_;
};

}  // namespace quillo
