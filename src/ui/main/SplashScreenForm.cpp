/*
 * Draws the start picture by hand in a fixed-size, frameless, stay-on-top window centred on the
 * primary screen: a grid with two curves, the program title and the version. The first paint
 * starts a timer and emits firstPainted, from which the main window counts the splash's minimum
 * time.
 */
#include "SplashScreenForm.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>

#include "Version.h"
#include "core/AppInfo.h"

namespace quillo {

TSplashScreenForm::TSplashScreenForm(QWidget* parent)
    : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
    setObjectName(QStringLiteral("SplashScreenForm"));
    setFixedSize(kWidth, kHeight);
    // Every paint fills the whole rectangle white first, so Qt need not clear the background.
    setAttribute(Qt::WA_OpaquePaintEvent);
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->geometry().center() - QPoint(kWidth / 2, kHeight / 2));
}

void TSplashScreenForm::showEvent(QShowEvent* event) {
    versionText_ = QStringLiteral("v") + LongVersion();
    QWidget::showEvent(event);
}

void TSplashScreenForm::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), Qt::white);

    // The picture: a logger's recorded curve over a light grid, with the program's name.
    const QRectF chart(36, 70, kWidth - 72, 130);
    // The chart spans x 36 to 357 and y 70 to 200. The grid has 5 horizontal and 9 vertical lines.
    p.setPen(QPen(QColor(0xd8, 0xe2, 0xec), 1));
    for (int i = 0; i <= 4; ++i) {
        const qreal y = chart.top() + chart.height() * i / 4;
        p.drawLine(QPointF(chart.left(), y), QPointF(chart.right(), y));
    }
    for (int i = 0; i <= 8; ++i) {
        const qreal x = chart.left() + chart.width() * i / 8;
        p.drawLine(QPointF(x, chart.top()), QPointF(x, chart.bottom()));
    }
    const qreal values[] = {0.55, 0.62, 0.58, 0.70, 0.66, 0.78, 0.74, 0.60, 0.45, 0.40, 0.48,
                            0.52, 0.47, 0.35, 0.30, 0.38, 0.42, 0.50, 0.57, 0.54, 0.63};
    const int count = sizeof values / sizeof values[0];
    QPainterPath curve;
    for (int i = 0; i < count; ++i) {
        // For i = 0, with value 0.55, x = 36 and y = 200 − 130 × 0.55 = 128.5. The 21 points are
        // 321/20 pixels apart.
        const QPointF pt(chart.left() + chart.width() * i / (count - 1),
                         chart.bottom() - chart.height() * values[i]);
        if (i == 0)
            curve.moveTo(pt);
        else
            curve.lineTo(pt);
    }
    p.setPen(QPen(QColor(0x1f, 0x6f, 0xb5), 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(curve);
    QPainterPath second;
    for (int i = 0; i < count; ++i) {
        // The second curve reads the values backwards, inverted and at 0.6 of the height: i = 0
        // takes 0.63, so y = 200 − 130 × 0.37 × 0.6 ≈ 171.1.
        const QPointF pt(chart.left() + chart.width() * i / (count - 1),
                         chart.bottom() - chart.height() * (1.0 - values[count - 1 - i]) * 0.6);
        if (i == 0)
            second.moveTo(pt);
        else
            second.lineTo(pt);
    }
    p.setPen(QPen(QColor(0xd9, 0x53, 0x2b), 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(second);

    QFont title = font();
    title.setPointSize(20);
    title.setBold(true);
    p.setFont(title);
    p.setPen(QColor(0x1f, 0x3b, 0x5c));
    p.drawText(QRectF(0, chart.bottom() + 12, kWidth, 40), Qt::AlignHCenter | Qt::AlignVCenter,
               QString::fromUtf8(kAppTitle));

    // The version at the top right, a black copy one pixel below and right of a white one.
    QFont small = font();
    small.setPointSize(13);
    small.setBold(true);
    p.setFont(small);
    const QRectF versionBox(0, 8, kWidth - 12, 30);
    p.setPen(Qt::black);
    p.drawText(versionBox.translated(1, 1), Qt::AlignRight | Qt::AlignTop, versionText_);
    p.setPen(Qt::white);
    p.drawText(versionBox, Qt::AlignRight | Qt::AlignTop, versionText_);

    // Only the first paint starts the timer and emits the signal, so later repaints do not move
    // the start.
    if (!firstPaint_.isValid()) {
        firstPaint_.start();
        emit firstPainted();
    }
}

}  // namespace quillo
