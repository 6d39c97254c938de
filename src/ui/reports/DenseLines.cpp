/*
 * Paints a dense graph line as one-pixel-wide column bars instead of strokes, when the graph's
 * PaintsBars allows it. ColumnBars turns the line's pixel points into bars and leftover strokes.
 * TColumnCover is shared by a chart's graphs. On the first graph of each drawing, it computes
 * every graph's bars back to front, removing in each column the rows that later graphs cover. Each
 * graph's drawLinePlot then fetches its own result through For, so graphs must be asked in their
 * graphs_ order.
 */
#include "DenseLines.h"

#include <algorithm>
#include <cmath>

namespace quillo {

namespace {

// Walks the points in pairs. A segment inside one column widens that column's open row span. A
// segment into the neighbouring column is split at the row where it crosses. A longer segment is
// kept as a stroke.
void ColumnBars(const QVector<QPointF>& lines, TLineBars& out) {
    out.bars.clear();
    out.strokes.clear();
    // The int minimum is a sentinel for "no bar open".
    int column = std::numeric_limits<int>::min(), top = 0, bottom = 0;
    auto flush = [&] {
        if (column != std::numeric_limits<int>::min())
            out.bars.emplace_back(column, top, 1, bottom - top + 1);
        column = std::numeric_limits<int>::min();
    };
    auto extend = [&](int x, int y1, int y2) {
        if (y1 > y2) std::swap(y1, y2);
        if (x != column) {
            flush();
            column = x;
            top = y1;
            bottom = y2;
        } else {
            top = std::min(top, y1);
            bottom = std::max(bottom, y2);
        }
    };
    // A bar closes whenever x changes, so a column revisited later gets a second bar.
    for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
        const QPointF a = lines[i], b = lines[i + 1];
        if (std::isnan(a.y()) || std::isnan(b.y()) || std::isnan(a.x()) || std::isnan(b.x())) {
            flush();  // the rows on both sides of a gap in one column are not joined
            continue;
        }
        const int xa = qFloor(a.x()), xb = qFloor(b.x()), ya = qRound(a.y()), yb = qRound(b.y());
        if (xa == xb) {
            extend(xa, ya, yb);
        } else if (std::abs(xb - xa) == 1) {
            // The row where the step crosses into the next column.
            const double cross = std::max(xa, xb);
            // Example: a=(3.2,10) and b=(4.6,20) give cross=4 and y=10+10·0.8/1.4≈15.7, which
            // rounds to 16. Column 3 gets rows 10..16 and column 4 gets rows 16..20.
            const int y = qRound(a.y() + (b.y() - a.y()) * (cross - a.x()) / (b.x() - a.x()));
            extend(xa, ya, y);
            extend(xb, y, yb);
        } else {
            out.strokes.push_back(QLineF(a, b));
        }
    }
    flush();
}

}  // namespace

void TColumnGraph::drawLinePlot(QCPPainter* painter, const QVector<QPointF>& lines) const {
    // A nullptr from either check makes the graph stroke its line as QCPGraph does.
    const TLineBars* own = PaintsBars(painter) ? cover_->For(this, painter) : nullptr;
    if (!own) {
        QCPGraph::drawLinePlot(painter, lines);
        return;
    }
    const QPen pen = painter->pen();
    // Without antialiasing the rectangles fill whole pixels. They are filled with the pen's
    // colour.
    painter->setAntialiasing(false);
    painter->setPen(Qt::NoPen);
    painter->setBrush(pen.color());
    painter->drawRects(own->bars.data(), static_cast<int>(own->bars.size()));
    painter->setBrush(Qt::NoBrush);
    painter->setPen(pen);
    if (!own->strokes.isEmpty()) painter->drawLines(own->strokes);
}

void TColumnGraph::drawLegendIcon(QCPPainter* painter, const QRectF& rect) const {
    if (visible()) {
        QCPGraph::drawLegendIcon(painter, rect);
        return;
    }
    painter->setPen(QPen(QColor::fromRgba(kHiddenLegendGrey)));
    painter->drawLine(QLineF(rect.left(), rect.center().y(), rect.right(), rect.center().y()));
}

const TLineBars* TColumnCover::For(const TColumnGraph* graph, QCPPainter* painter) {
    const auto at = std::find(graphs_.begin(), graphs_.end(), graph);
    if (at == graphs_.end()) return nullptr;
    const int index = static_cast<int>(at - graphs_.begin());
    // A lastDrawn_ of int maximum, as set initially and by SetGraphs, makes the first call
    // compute.
    if (index <= lastDrawn_) Compute(graph, painter);
    lastDrawn_ = index;
    return painting_[static_cast<std::size_t>(index)] ? &visible_[static_cast<std::size_t>(index)] : nullptr;
}

void TColumnCover::Compute(const TColumnGraph* first, QCPPainter* painter) {
    const QRect clip = first->PaintClip();
    // Only graphs on the first graph's layer, with the same clip and painting bars, take part. The
    // others get empty results and a nullptr from For.
    painting_.assign(graphs_.size(), 0);
    for (std::size_t i = 0; i < graphs_.size(); ++i)
        painting_[i] = graphs_[i]->layer() == first->layer() && graphs_[i]->PaintClip() == clip &&
                       graphs_[i]->PaintsBars(painter);
    // covered_ holds one row list per clip column.
    covered_.resize(static_cast<std::size_t>(std::max(clip.width(), 0)));
    for (auto& c : covered_) c.clear();
    // Back to front: what a line leaves visible is what no later line has covered.
    for (std::size_t i = graphs_.size(); i-- > 0;) {
        TLineBars& out = visible_[i];
        out.bars.clear();
        out.strokes.clear();
        if (!painting_[i]) continue;
        graphs_[i]->Lines(&lines_);
        ColumnBars(lines_, scratch_);
        out.strokes = scratch_.strokes;
        for (const QRect& bar : scratch_.bars) {
            const int top = std::max(bar.top(), clip.top()), bottom = std::min(bar.bottom(), clip.bottom());
            if (bar.x() < clip.left() || bar.x() > clip.right() || top > bottom) continue;
            // When disabled, bars are clipped but not subtracted, and the cover is left untouched.
            if (!enabled_) {
                out.bars.emplace_back(bar.x(), top, 1, bottom - top + 1);
                continue;
            }
            auto& rows = covered_[static_cast<std::size_t>(bar.x() - clip.left())];
            // The uncovered stretches of [top, bottom], then [top, bottom] joined to the cover.
            int from = top;
            // Example: with rows {(5,8)} and a bar spanning 3..10, the loop emits 3..4, then from
            // becomes 9, and the final check emits 9..10.
            for (const auto& [a, b] : rows) {
                if (b < from) continue;
                if (a > bottom) break;
                if (a > from) out.bars.emplace_back(bar.x(), from, 1, a - from);
                from = b + 1;
                if (from > bottom) break;
            }
            if (from <= bottom) out.bars.emplace_back(bar.x(), from, 1, bottom - from + 1);
            std::pair<int, int> joined{top, bottom};
            auto it = rows.begin();
            while (it != rows.end() && it->second < joined.first - 1) ++it;
            auto end = it;
            while (end != rows.end() && end->first <= joined.second + 1) {
                joined.first = std::min(joined.first, end->first);
                joined.second = std::max(joined.second, end->second);
                ++end;
            }
            it = rows.erase(it, end);
            rows.insert(it, joined);
        }
    }
}

}  // namespace quillo
