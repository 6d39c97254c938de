/*
 * Fills the serial-port combo box with device paths and the baud-rate combo box with a fixed list.
 * The parameterless PortPaths asks Qt for the available ports and passes their system locations to
 * the two-argument overload, which swaps each device for a link under /dev/serial/by-id when one
 * resolves to it. Fill shows the result, or the placeholder entry. Selections are read back from
 * the text: a port only when the text starts with '/', a rate only when the text parses as a
 * number.
 */
#include "ui/ports/PortSelectors.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QSerialPortInfo>
#include <algorithm>

namespace quillo {

namespace {

constexpr const char* kByIdFolder = "/dev/serial/by-id";

}  // namespace

TComPortComboBox::TComPortComboBox(QWidget* parent) : QComboBox(parent) {
    setObjectName(QStringLiteral("ComPortComboBox"));
}

QStringList TComPortComboBox::PortPaths(const QStringList& devicePaths, const QString& byIdFolder) {
    // Device (canonical path) → its stable link. Two links to one device cannot happen under by-id,
    // but if they did the first in name order wins so the choice stays the same from run to run.
    QHash<QString, QString> linkOf;
    const QFileInfoList links =
        QDir(byIdFolder).entryInfoList(QDir::Files | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& link : links) {
        // An empty canonical path means a dangling link, which is skipped.
        const QString target = link.canonicalFilePath();
        if (!target.isEmpty() && !linkOf.contains(target)) linkOf.insert(target, link.absoluteFilePath());
    }
    QStringList stable;
    QStringList rest;
    for (const QString& device : devicePaths) {
        const QString canonical = QFileInfo(device).canonicalFilePath();
        // A device path that cannot be resolved is looked up as given, so it matches no link and
        // lands in rest.
        const auto it = linkOf.constFind(canonical.isEmpty() ? device : canonical);
        if (it != linkOf.constEnd()) {
            // Two device paths that reach one device, such as /dev/ttyUSB0 and a symlink to it,
            // give one entry.
            if (!stable.contains(*it)) stable.append(*it);
        } else if (!rest.contains(device)) {
            rest.append(device);
        }
    }
    std::sort(stable.begin(), stable.end());
    // Example: devices [/dev/ttyS0, /dev/ttyUSB1, /dev/ttyUSB0] with by-id links for both USB
    // devices give the two links in name order, then /dev/ttyS0.
    return stable + rest;
}

QStringList TComPortComboBox::PortPaths() {
    QStringList devices;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts())
        devices.append(info.systemLocation());
    return PortPaths(devices, QString::fromLatin1(kByIdFolder));
}

void TComPortComboBox::Fill() {
    clear();
    QStringList ports = PortPaths();
    // SelectedPortPath reads this placeholder as no port, because its text does not begin with
    // '/'.
    if (ports.isEmpty()) ports.append(QString::fromLatin1(kNoPort));
    addItems(ports);
    setCurrentIndex(0);
}

QString TComPortComboBox::SelectedPortPath() const {
    const QString text = currentText().trimmed();
    // Any text without a leading '/', such as "COM3" or an empty edit, yields an empty path.
    return text.startsWith(QLatin1Char('/')) ? text : QString();
}

void TComPortComboBox::SetPortPath(const QString& path) {
    int index = findText(path);
    if (index < 0) {
        // A typed path replaces the placeholder rather than standing beside it.
        const int none = findText(QString::fromLatin1(kNoPort));
        if (none >= 0) removeItem(none);
        addItem(path);
        index = count() - 1;
    }
    setCurrentIndex(index);
    if (isEditable()) setEditText(path);
}

int TComPortComboBox::SelectedPort() const {
    // The value 1 marks a selection and is not an index into the list.
    return SelectedPortPath().isEmpty() ? -1 : 1;
}

TbaudRateCB::TbaudRateCB(QWidget* parent) : QComboBox(parent) {
    setObjectName(QStringLiteral("baudRateCB"));
}

QStringList TbaudRateCB::Rates() {
    return {QStringLiteral("1200"),  QStringLiteral("2400"),  QStringLiteral("4800"),
            QStringLiteral("9600"),  QStringLiteral("19200"), QStringLiteral("38400"),
            QStringLiteral("57600"), QStringLiteral("115200")};
}

void TbaudRateCB::Fill() {
    clear();
    addItems(Rates());
    // 115200 is in Rates, so findText succeeds; without it the index would be -1 and nothing would
    // be selected.
    setCurrentIndex(findText(QStringLiteral("115200")));
}

int TbaudRateCB::SelectedRate() const {
    bool ok = false;
    const int rate = currentText().trimmed().toInt(&ok);
    // Empty or non-numeric text, such as "9600 baud", fails toInt and yields -1.
    return ok ? rate : -1;
}

}  // namespace quillo
