#pragma once

// The axis tickers of the report graph: value labels in the model's pattern, and date labels as
// many as the axis' width holds without overlapping.
//
// Threads: GUI thread only, owned by their axes.

#include <qcustomplot.h>
#include <algorithm>
#include <string>

namespace quillo {

// Value-axis ticks: never closer than the desired increment, labels in the model's pattern
// ("###0.0": one decimal always shown; "###0.###": up to three, trailing zeros dropped).
class TValueTicker : public QCPAxisTicker {
public:
    void SetIncrement(double increment) { increment_ = increment; }
    void SetPattern(const std::string& pattern);

protected:
    double getTickStep(const QCPRange& range) override;
    QString getTickLabel(double tick, const QLocale&, QChar, int) override;

private:
    double increment_ = 0;
    int minDecimals_ = 0, maxDecimals_ = 3;
};

// Date-axis ticks: as many as the axis' width holds with every label and the separation between
// labels, so that labels never overlap, whatever the window's or the page's width.
class TDateTicker : public QCPAxisTickerDateTime {
public:
    explicit TDateTicker(QCPAxis* axis) : axis_(axis) {}
    void SetSeparation(int pixels) { separation_ = std::max(0, pixels); }
    // The axis' width in pixels for the next drawing; 0: the plot's own.
    void SetAxisWidth(int pixels) { axisWidth_ = pixels; }

protected:
    double getTickStep(const QCPRange& range) override;

private:
    // Seconds of the finest field the labels show.
    double LabelUnit() const;

    QCPAxis* axis_;
    int separation_ = 20;
    int axisWidth_ = 0;
};

}  // namespace quillo
