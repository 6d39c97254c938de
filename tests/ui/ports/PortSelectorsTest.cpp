// The port and baud-rate selectors: stable by-id names in place of their targets, a pseudo-terminal
// typed by path, and what the selectors report for ports, placeholders and rates.

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "ui/ports/PortSelectors.h"

using namespace quillo;

namespace {

// A real pseudo-terminal pair; the slave side's path is what a user would type.
class Pty {
public:
    // Opens the master side with posix_openpt, then grantpt and unlockpt; the slave's ptsname path
    // is stored only if all three succeed, so an empty Path() means the pair could not be made,
    // which every test checks before using it.
    Pty() {
        fd_ = posix_openpt(O_RDWR | O_NOCTTY);
        if (fd_ >= 0 && grantpt(fd_) == 0 && unlockpt(fd_) == 0) path_ = QString::fromLocal8Bit(ptsname(fd_));
    }
    // fd_ stays -1 when posix_openpt failed, so nothing is closed then.
    ~Pty() {
        if (fd_ >= 0) close(fd_);
    }
    // Copying is deleted so two objects never close the same master descriptor.
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;
    const QString& Path() const { return path_; }

private:
    int fd_ = -1;
    QString path_;
};

}  // namespace

class PortSelectorsTest : public QObject {
    Q_OBJECT

private slots:
    void StableNamesReplaceTheirTargets_data();
    void StableNamesReplaceTheirTargets();
    void TypedPseudoTerminalIsSelected();
    void FillListsThePortsOrThePlaceholder();
    void BaudRates();
};

// Example: in the "links sorted by name" row, devices {2, 0, 1} with usb-Z → 0 and usb-A → 1 must
// come out as usb-A, usb-Z, then device 2, the only one without a link.
void PortSelectorsTest::StableNamesReplaceTheirTargets_data() {
    // Devices are given as indices into three pseudo-terminals; links as name → index (-1: dangling).
    QTest::addColumn<QList<int>>("devices");
    QTest::addColumn<QStringList>("linkNames");
    QTest::addColumn<QList<int>>("linkTargets");
    QTest::addColumn<QStringList>("expected");  // "link:<name>" or "dev:<index>"

    QTest::newRow("no by-id folder entries")
        << QList<int>{0, 1} << QStringList{} << QList<int>{} << QStringList{"dev:0", "dev:1"};
    QTest::newRow("linked device listed by its link, first")
        << QList<int>{0, 1, 2} << QStringList{"usb-B"} << QList<int>{1}
        << QStringList{"link:usb-B", "dev:0", "dev:2"};
    QTest::newRow("links sorted by name, unlinked keep their order")
        << QList<int>{2, 0, 1} << QStringList{"usb-Z", "usb-A"} << QList<int>{0, 1}
        << QStringList{"link:usb-A", "link:usb-Z", "dev:2"};
    // usb-gone points at pty 2, which is not among this row's devices, and -1 makes usb-dangling
    // point at a file that does not exist, so neither link is expected.
    QTest::newRow("link to an absent device or nowhere is not listed")
        << QList<int>{0} << QStringList{"usb-gone", "usb-dangling"} << QList<int>{2, -1}
        << QStringList{"dev:0"};
}

void PortSelectorsTest::StableNamesReplaceTheirTargets() {
    QFETCH(QList<int>, devices);
    QFETCH(QStringList, linkNames);
    QFETCH(QList<int>, linkTargets);
    QFETCH(QStringList, expected);

    // All three pairs are made for every row; the data's indices only choose among them.
    Pty ptys[3];
    for (const Pty& pty : ptys) QVERIFY(!pty.Path().isEmpty());
    QTemporaryDir byId;
    QVERIFY(byId.isValid());
    for (int i = 0; i < linkNames.size(); ++i) {
        // A negative target links to a name in the same folder that is never created, giving a
        // dangling link.
        const QString target = linkTargets[i] < 0 ? byId.filePath("missing") : ptys[linkTargets[i]].Path();
        QVERIFY(QFile::link(target, byId.filePath(linkNames[i])));
    }
    QStringList devicePaths;
    for (int d : devices) devicePaths.append(ptys[d].Path());
    QStringList want;
    // Expected entries become real paths: "link:<name>" becomes the link's absolute path inside
    // the temporary folder, "dev:<i>" becomes that pty's slave path.
    for (const QString& e : expected) {
        const QString value = e.section(':', 1);
        want.append(e.startsWith("link:") ? QDir(byId.path()).absoluteFilePath(value)
                                          : ptys[value.toInt()].Path());
    }
    QCOMPARE(TComPortComboBox::PortPaths(devicePaths, byId.path()), want);
}

void PortSelectorsTest::TypedPseudoTerminalIsSelected() {
    Pty pty;
    QVERIFY(!pty.Path().isEmpty());
    // Runs once with a fixed list and once with an editable box; in both, the pty, which the
    // system's port list does not contain, must become the current entry.
    for (bool editable : {false, true}) {
        TComPortComboBox box;
        box.setEditable(editable);
        box.Fill();
        QVERIFY(!TComPortComboBox::PortPaths().contains(pty.Path()));
        box.SetPortPath(pty.Path());
        QCOMPARE(box.currentText(), pty.Path());
        QCOMPARE(box.SelectedPortPath(), pty.Path());
        // In these tests SelectedPort gives 1 when a port path is selected and -1 when none is.
        QCOMPARE(box.SelectedPort(), 1);
        QCOMPARE(box.findText(TComPortComboBox::kNoPort), -1);
        // Setting it again selects the same entry instead of adding a second one.
        const int entries = box.count();
        // Moving to another entry first makes the second SetPortPath have to find the pty's
        // existing entry rather than just keep the current one.
        box.setCurrentIndex(0);
        box.SetPortPath(pty.Path());
        QCOMPARE(box.count(), entries);
        QCOMPARE(box.SelectedPortPath(), pty.Path());
    }
    // Free text that names no port gives no port number and an empty path.
    TComPortComboBox typed;
    typed.setEditable(true);
    typed.setEditText("not a port");
    QCOMPARE(typed.SelectedPort(), -1);
    QCOMPARE(typed.SelectedPortPath(), QString());
}

void PortSelectorsTest::FillListsThePortsOrThePlaceholder() {
    TComPortComboBox box;
    QCOMPARE(box.objectName(), QString("ComPortComboBox"));
    box.Fill();
    const QStringList ports = TComPortComboBox::PortPaths();
    QStringList shown;
    for (int i = 0; i < box.count(); ++i) shown.append(box.itemText(i));
    QCOMPARE(box.currentIndex(), 0);
    // The expected list depends on the machine: with no serial ports, the only entry is the
    // kNoPort placeholder.
    if (ports.isEmpty()) {
        QCOMPARE(shown, QStringList{TComPortComboBox::kNoPort});
        QCOMPARE(box.SelectedPort(), -1);
        QCOMPARE(box.SelectedPortPath(), QString());
    } else {
        QCOMPARE(shown, ports);
        QCOMPARE(box.SelectedPort(), 1);
    }
}

void PortSelectorsTest::BaudRates() {
    TbaudRateCB box;
    QCOMPARE(box.objectName(), QString("baudRateCB"));
    box.Fill();
    QStringList shown;
    for (int i = 0; i < box.count(); ++i) shown.append(box.itemText(i));
    QCOMPARE(shown, QStringList({"1200", "2400", "4800", "9600", "19200", "38400", "57600", "115200"}));
    QCOMPARE(box.currentText(), QString("115200"));
    QCOMPARE(box.SelectedRate(), 115200);
    // Index 3 counts from 1200: 1200, 2400, 4800, 9600.
    box.setCurrentIndex(3);
    QCOMPARE(box.SelectedRate(), 9600);
    box.setEditable(true);
    // Text that is not a number gives -1 as the rate.
    box.setEditText("fast");
    QCOMPARE(box.SelectedRate(), -1);
}

QTEST_MAIN(PortSelectorsTest)
#include "PortSelectorsTest.moc"
