/*
 * Keeps the active selection colours in inactive windows, and gives selected items near-white text
 * unless the item brought its own text colour.
 */
#include "ViewColours.h"

#include <QGuiApplication>
#include <QWidget>

namespace quillo {

void KeepSelectionColours(QWidget* widget) {
    QPalette palette = widget->palette();
    for (QPalette::ColorRole role : {QPalette::Highlight, QPalette::HighlightedText})
        palette.setColor(QPalette::Inactive, role, palette.color(QPalette::Active, role));
    widget->setPalette(palette);
}

void TSelectedTextDelegate::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const {
    QStyledItemDelegate::initStyleOption(option, index);
    if (!(option->state & QStyle::State_Selected)) return;
    // The item's own text colour (its foreground) has replaced the view's in the option.
    const QPalette& view = option->widget ? option->widget->palette() : QGuiApplication::palette();
    const QColor text = option->palette.color(QPalette::Active, QPalette::Text);
    // A foreground equal to the view's own text colour cannot be told apart from none, so such an
    // item counts as uncoloured.
    const bool ownColour = text != view.color(QPalette::Active, QPalette::Text);
    option->palette.setColor(QPalette::HighlightedText, ownColour ? text : SelectedTextColor());
}

}  // namespace quillo
