#pragma once

// Small images of the channel list and the group tree, painted once per process (GUI thread).

#include <QColor>
#include <QIcon>

namespace quillo {

// An input channel in the channel list.
QIcon ChannelIcon();
// A group row; open while it is the selected group.
QIcon GroupIcon(bool selected);
// A member row: its place in the group, 1 to 12.
QIcon MemberIcon(int number);

// Text colours of channels that are deleted or disabled.
inline QColor DeletedChannelColor() {
    return QColor(0x9F, 0x9F, 0x9F);
}
inline QColor DisabledChannelColor() {
    return QColor(0x80, 0x80, 0x80);
}

}  // namespace quillo
