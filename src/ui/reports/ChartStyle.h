#pragma once

// The look of every date graph of the program, and the drawing of its channel lines: the report
// graph and the live trend call these, so that both draw the same colours, axes, red dots and
// dense lines.
//
// Threads: GUI thread only.

#include <qcustomplot.h>
#include <vector>

#include "reports/ChartGen.h"

namespace quillo {

class TColumnCover;
class TDateTicker;
class TValueTicker;

QColor ChartQColor(TChartColor c);

// A point drawn red (out of range), as a disc; and the same disc drawn once into a picture, for
// dense graphs, where thousands of them cost far less as copies of a picture.
QCPScatterStyle RedDisc();
QCPScatterStyle RedDotPicture();

struct TChartTickers {
    TDateTicker* date = nullptr;    // owned by the X axis through a shared pointer
    TValueTicker* value = nullptr;  // owned by the Y axis through a shared pointer
};

// White plot, no second axes, the margins, dates in UTC (the X values are the local date-times
// read as UTC, see ChartX) in two lines, values in the model's pattern.
TChartTickers ApplyChartLook(QCustomPlot* plot);

// A channel's line in its colour, drawn as dense bars where it is dense (see TColumnGraph);
// and the graph of its red dots. Neither is selectable or in the legend.
QCPGraph* AddChannelLine(QCustomPlot* plot, TColumnCover* cover, QColor color);
QCPGraph* AddRedDots(QCustomPlot* plot);

// Hands the line (and its red dots, when it has some) the points worth drawing, as ThinForDrawing
// chose them for `columns` pixel columns: a dense line (more points than columns) is drawn without
// smoothing, as bars when `bars`, and its red dots as pictures. Whether the line is dense.
bool HandLinePoints(QCPGraph* line, const std::vector<double>& keys, const std::vector<double>& values,
                    int columns, bool bars);
void HandRedDots(QCPGraph* dots, const std::vector<double>& keys, const std::vector<double>& values,
                 bool dense);

}  // namespace quillo
