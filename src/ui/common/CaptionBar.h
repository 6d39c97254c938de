#pragma once

// The title bar of a panel: a label in the active selection colours, whether or not the window is
// the active one.

#include <Qt>

class QLabel;
class QWidget;

namespace quillo {

QLabel* MakeCaptionBar(QWidget* parent, const char* objectName, Qt::Alignment alignment = Qt::AlignCenter,
                       int margin = 0);

}  // namespace quillo
