/*
 * Paints the small icons of the channel list and the group tree. The channel image is painted once
 * into a function-local static, group icons come from the current application style, and numbered
 * member badges are painted on first request and kept in a per-number cache.
 */
#include "GroupIcons.h"

#include <QApplication>
#include <QPainter>
#include <QPixmap>
#include <QStyle>
#include <array>

#include "model/Groups.h"

namespace quillo {

namespace {

constexpr int kSize = 16;

QPixmap Blank() {
    QPixmap pixmap(kSize, kSize);
    pixmap.fill(Qt::transparent);
    return pixmap;
}

QIcon PaintChannel() {
    QPixmap pixmap = Blank();
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0x2e, 0x5c, 0x8a), 1.2));
    p.setBrush(QColor(0xe8, 0xf0, 0xf8));
    p.drawRoundedRect(QRectF(1.5, 2.5, 13, 11), 2, 2);
    p.setPen(QPen(QColor(0xc0, 0x39, 0x2b), 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    const QPointF trace[] = {{3.5, 10}, {6, 7}, {8.5, 9}, {12.5, 5}};
    p.drawPolyline(trace, 4);
    return QIcon(pixmap);
}

QIcon PaintNumber(int number) {
    QPixmap pixmap = Blank();
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x3a, 0x7b, 0xbf));
    p.drawRoundedRect(QRectF(0.5, 1.5, 15, 13), 3, 3);
    QFont font = QApplication::font();
    // Two-digit numbers get a smaller font so they fit the 16-pixel badge: 9 is drawn at 11 px, 10
    // at 9 px.
    font.setPixelSize(number >= 10 ? 9 : 11);
    font.setBold(true);
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(QRect(0, 1, kSize, 14), Qt::AlignCenter, QString::number(number));
    return QIcon(pixmap);
}

}  // namespace

QIcon ChannelIcon() {
    // Initialised on the first call only, so later calls return the same painted icon.
    static const QIcon icon = PaintChannel();
    return icon;
}

QIcon GroupIcon(bool selected) {
    QStyle* style = QApplication::style();
    return style->standardIcon(selected ? QStyle::SP_DirOpenIcon : QStyle::SP_DirClosedIcon);
}

QIcon MemberIcon(int number) {
    static std::array<QIcon, kMaxGroupMembers> icons;
    // Numbers outside 1 to kMaxGroupMembers give a null icon; number 1 uses slot 0.
    if (number < 1 || number > static_cast<int>(kMaxGroupMembers)) return {};
    QIcon& icon = icons[static_cast<std::size_t>(number - 1)];
    // A slot is painted the first time its number is asked for and reused afterwards.
    if (icon.isNull()) icon = PaintNumber(number);
    return icon;
}

}  // namespace quillo
