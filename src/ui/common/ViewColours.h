#pragma once

// The colours the lists and tables share: grey bands of three rows, a selection that stays as
// visible when the view loses the focus, and selected text near white unless it has a colour of
// its own (a value in alarm or an error stays red).

#include <QColor>
#include <QStyledItemDelegate>

class QWidget;

namespace quillo {

// Every second band of three rows is grey.
inline constexpr int kRowsPerBand = 3;
inline QColor BandColor() {
    return {0xDF, 0xDF, 0xDF};
}
inline bool ShadedRow(int row) {
    return (row / kRowsPerBand) % 2 == 1;
}

// The widget shows the selection colours of the active window also in an inactive one: a view
// keeps its selection as visible without the focus, so that the row whose details are shown next
// to it stays marked; a caption bar keeps its colours. (A disabled widget still greys them.)
void KeepSelectionColours(QWidget* widget);

class TSelectedTextDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    // Text of a selected row without a colour of its own: readable on the selection colour.
    static QColor SelectedTextColor() { return {0xF7, 0xFF, 0xFF}; }

    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;
};

}  // namespace quillo
