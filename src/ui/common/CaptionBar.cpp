#include "CaptionBar.h"

#include <QLabel>
#include <QPalette>

namespace quillo {

QLabel* MakeCaptionBar(QWidget* parent, const char* objectName, Qt::Alignment alignment, int margin) {
    auto* label = new QLabel(parent);
    label->setObjectName(QLatin1String(objectName));
    label->setAlignment(alignment);
    label->setAutoFillBackground(true);
    label->setMargin(margin);
    QPalette palette = label->palette();
    palette.setColor(QPalette::Window, palette.color(QPalette::Active, QPalette::Highlight));
    palette.setColor(QPalette::WindowText, palette.color(QPalette::Active, QPalette::HighlightedText));
    label->setPalette(palette);
    return label;
}

}  // namespace quillo
