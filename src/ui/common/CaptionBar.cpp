/*
 * Builds a caption label that paints its own background in the palette's highlight colour and its
 * text in the highlighted-text colour. KeepSelectionColours is applied to it, as it is to the
 * lists.
 */
#include "CaptionBar.h"

#include <QLabel>

#include "ViewColours.h"

namespace quillo {

QLabel* MakeCaptionBar(QWidget* parent, const char* objectName, Qt::Alignment alignment, int margin) {
    auto* label = new QLabel(parent);
    label->setObjectName(QLatin1String(objectName));
    label->setAlignment(alignment);
    // Without auto-fill the label would not paint the highlight background role at all.
    label->setAutoFillBackground(true);
    label->setMargin(margin);
    label->setBackgroundRole(QPalette::Highlight);
    label->setForegroundRole(QPalette::HighlightedText);
    KeepSelectionColours(label);
    return label;
}

}  // namespace quillo
