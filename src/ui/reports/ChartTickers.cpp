#include "ChartTickers.h"

#include <QDateTime>
#include <QFontMetrics>
#include <cmath>

namespace quillo {

void TValueTicker::SetPattern(const std::string& pattern) {
    minDecimals_ = maxDecimals_ = 0;
    const auto point = pattern.find('.');
    if (point == std::string::npos) return;
    for (std::size_t i = point + 1; i < pattern.size(); ++i) {
        if (pattern[i] == '0') ++minDecimals_;
        if (pattern[i] == '0' || pattern[i] == '#') ++maxDecimals_;
    }
}

double TValueTicker::getTickStep(const QCPRange& range) {
    const double step = QCPAxisTicker::getTickStep(range);
    return increment_ > 0 && step < increment_ ? increment_ : step;
}

QString TValueTicker::getTickLabel(double tick, const QLocale&, QChar, int) {
    // A tick that is zero up to rounding noise must not read "-0.0".
    if (std::fabs(tick) < 1e-12 * std::max(1.0, std::fabs(tick))) tick = 0;
    QString text = QString::number(tick, 'f', std::min(maxDecimals_, 15));
    if (maxDecimals_ > minDecimals_ && text.contains(QLatin1Char('.'))) {
        int keep = static_cast<int>(text.size());
        const int point = static_cast<int>(text.indexOf(QLatin1Char('.')));
        while (keep > point + 1 + minDecimals_ && text[keep - 1] == QLatin1Char('0')) --keep;
        if (keep == point + 1) keep = point;
        text.truncate(keep);
    }
    if (text == QLatin1String("-0")) text = QStringLiteral("0");
    return text;
}

double TDateTicker::getTickStep(const QCPRange& range) {
    // The layout is settled after the ticks, so the width comes from the plot's viewport and
    // the margins of the last drawing.
    const QMargins margins = axis_->axisRect()->margins();
    const int width = axisWidth_ > 0
                          ? axisWidth_
                          : axis_->parentPlot()->viewport().width() - margins.left() - margins.right();
    const QFontMetrics metrics(axis_->tickLabelFont());
    int widest = 0;
    const QString sample =
        QDateTime(QDate(2000, 12, 28), QTime(23, 58, 58), Qt::UTC).toString(dateTimeFormat());
    for (const QString& line : sample.split(QLatin1Char('\n')))
        widest = std::max(widest, metrics.horizontalAdvance(line));
    const double needed = widest + separation_;
    double step = range.size();
    for (int count = std::max(1, static_cast<int>(width / needed)); count >= 1; --count) {
        mTickCount = count;
        step = QCPAxisTickerDateTime::getTickStep(range);
        if (step / range.size() * width >= needed) break;
    }
    // Ticks closer than the labels' finest unit would repeat a label (a period of an instant).
    return std::max(step, LabelUnit());
}

double TDateTicker::LabelUnit() const {
    const QString f = dateTimeFormat();
    if (f.contains(QLatin1Char('s'))) return 1;
    if (f.contains(QLatin1Char('m'))) return 60;
    if (f.contains(QLatin1Char('h')) || f.contains(QLatin1Char('H'))) return 3600;
    return 86400;
}

}  // namespace quillo
