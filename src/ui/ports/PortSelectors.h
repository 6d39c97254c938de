#pragma once

// The serial-port and baud-rate choices shared by the settings page and the installation wizard.

#include <QComboBox>
#include <QString>
#include <QStringList>

#include "app/PortSetting.h"

namespace quillo {

// Lists the serial ports by device path. A port with a stable name under /dev/serial/by-id is listed
// by that name (which survives replugging and renumbering), not by its ttyUSBn target.
class TComPortComboBox : public QComboBox {
    Q_OBJECT

public:
    // The entry shown when the computer has no serial port at all.
    static constexpr const char* kNoPort = kNoPortEntry;

    explicit TComPortComboBox(QWidget* parent = nullptr);

    void Fill();
    static QStringList PortPaths();
    // The ordering rule on its own: the devices with a link in byIdFolder by their link's path (sorted),
    // then the rest in their given order.
    static QStringList PortPaths(const QStringList& devicePaths, const QString& byIdFolder);

    // Empty when the entry is not a device path ("[none]", or nothing typed).
    QString SelectedPortPath() const;
    // Pseudo-terminals are not among the listed ports, so a path that is not listed becomes an entry.
    void SetPortPath(const QString& path);
    // 1 when a port is selected, -1 otherwise.
    int SelectedPort() const;
};

class TbaudRateCB : public QComboBox {
    Q_OBJECT

public:
    explicit TbaudRateCB(QWidget* parent = nullptr);

    void Fill();
    static QStringList Rates();
    // -1 when the entry is not a number.
    int SelectedRate() const;
};

}  // namespace quillo
