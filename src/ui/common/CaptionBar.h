#pragma once

// The title bar of a panel: a label in the selection colours, those of the active window also
// when the window is not the active one, greyed with the rest when it is disabled.

#include <Qt>

class QLabel;
class QWidget;

namespace quillo {

QLabel* MakeCaptionBar(QWidget* parent, const char* objectName, Qt::Alignment alignment = Qt::AlignCenter,
                       int margin = 0);

}  // namespace quillo
