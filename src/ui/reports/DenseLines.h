#pragma once

// The dense lines of the report graph: where every pixel column holds several points, a line is
// painted as one bar a column in place of its strokes (the same pixels), and the lines of one
// chart skip what later lines paint over.
//
// Threads: GUI thread only.

#include <qcustomplot.h>
#include <limits>
#include <utility>
#include <vector>

namespace quillo {

// What a stroke lights of a dense line, in the cheaper shapes: a one-pixel-wide bar for each pixel
// column the line runs down (in every row, the stroke lights the column its x falls in) and the
// segments that span more than one column, to be stroked.
struct TLineBars {
    std::vector<QRect> bars;
    QVector<QLineF> strokes;
};

class TColumnGraph;

// The grey of a hidden line's legend entry, its icon and its text.
inline constexpr QRgb kHiddenLegendGrey = 0xFFA0A0A0;

// The dense lines of one chart, painted one after the other over the same pixels: a solid band of
// twelve noisy channels paints every pixel several times. Bars are opaque, so a pixel that a later
// line's bar paints over ends up the same whether or not an earlier line (or a red dot drawn in
// between) painted it first; each line paints only the parts of its bars that no later bar covers.
class TColumnCover {
public:
    void SetGraphs(std::vector<TColumnGraph*> graphs) {
        graphs_ = std::move(graphs);
        visible_.assign(graphs_.size(), {});
        lastDrawn_ = std::numeric_limits<int>::max();
    }
    void SetEnabled(bool on) { enabled_ = on; }
    // What the graph paints in this drawing: its bars not covered by later lines' bars, and its
    // strokes; nullptr when it strokes its line. Lines draw in their order, so a graph that is
    // not later than the last one asked begins a new drawing, and the cover is worked out again
    // for its painter and layout.
    const TLineBars* For(const TColumnGraph* graph, QCPPainter* painter);

private:
    void Compute(const TColumnGraph* first, QCPPainter* painter);

    std::vector<TColumnGraph*> graphs_;
    std::vector<TLineBars> visible_;
    std::vector<char> painting_;
    int lastDrawn_ = std::numeric_limits<int>::max();
    bool enabled_ = true;
    // Per pixel column, the rows covered so far (sorted, disjoint, inclusive).
    std::vector<std::vector<std::pair<int, int>>> covered_;
    TLineBars scratch_;
    QVector<QPointF> lines_;
};

// A channel's line. Where the graph is dense (every pixel column holds points), the line is a
// run of near-vertical strokes one column apart; painted as a one-pixel-wide bar per column, the
// same pixels cost a fraction of what stroking them does. Printing (vectorised) and smoothed
// drawing keep the stroked line.
class TColumnGraph : public QCPGraph {
public:
    TColumnGraph(QCPAxis* keyAxis, QCPAxis* valueAxis, TColumnCover* cover)
        : QCPGraph(keyAxis, valueAxis), cover_(cover) {}
    void SetColumns(bool columns) { columns_ = columns; }
    bool PaintsBars(const QCPPainter* painter) const {
        const QPen p = pen();
        return columns_ && !antialiased() && !painter->modes().testFlag(QCPPainter::pmVectorized) &&
               p.style() == Qt::SolidLine && p.widthF() <= 1 && p.color().alpha() == 255 && realVisibility();
    }
    void Lines(QVector<QPointF>* lines) const { getLines(lines, QCPDataRange(0, dataCount())); }
    // The pixels the layer lets the graph paint.
    QRect PaintClip() const { return clipRect().translated(0, -1); }

protected:
    void drawLinePlot(QCPPainter* painter, const QVector<QPointF>& lines) const override;
    // A hidden line keeps its legend entry, greyed.
    void drawLegendIcon(QCPPainter* painter, const QRectF& rect) const override;

private:
    TColumnCover* cover_;
    bool columns_ = false;
};

}  // namespace quillo
