// The drive watcher: injected mount tables (a removable medium mounted, unmounted, remounted,
// a fixed disk, a removable device elsewhere), and, where the test may mount, a real read-only
// mount under a folder registered as a removable root that the dialog then imports from.

#include <errno.h>
#include <sys/mount.h>

#include <QSignalSpy>
#include <QtTest>
#include <cstring>

#include "ui/datafiles/DriveWatcher.h"
#include "ui/support/DataFilesTestUtil.h"

using namespace quillo;
using namespace quillo::testutil;

namespace {

constexpr char kBase[] =
    "22 1 8:2 / / rw,relatime shared:1 - ext4 /dev/sda2 rw\n"
    "25 22 0:21 / /proc rw,nosuid shared:12 - proc proc rw\n"
    "26 22 0:22 / /run rw,nosuid shared:2 - tmpfs tmpfs rw\n";

// Unmounts (lazily) whatever it mounted, also when a check fails half-way.
struct Mounts {
    std::vector<std::string> points;
    ~Mounts() {
        for (auto it = points.rbegin(); it != points.rend(); ++it) umount2(it->c_str(), MNT_DETACH);
    }
};

}  // namespace

class DriveWatcherTest : public QObject {
    Q_OBJECT

private slots:
    void mountTables_data() {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        QTest::addColumn<QStringList>("removableDevices");  // "major:minor" the kernel marks removable
        QTest::addColumn<QStringList>("added");
        const QString base = kBase;
        const QString stick = "40 26 8:17 / /media/anna/STICK rw,nosuid shared:80 - vfat /dev/sdb1 rw\n";
        QTest::newRow("stick under /media")
            << base << base + stick << QStringList{} << QStringList{"/media/anna/STICK"};
        QTest::newRow("unmounted") << base + stick << base << QStringList{} << QStringList{};
        QTest::newRow("remounted read-only")
            << base + stick
            << base + "40 26 8:17 / /media/anna/STICK ro,nosuid shared:80 - vfat /dev/sdb1 ro\n"
            << QStringList{} << QStringList{};
        QTest::newRow("/run/media, /mnt, escaped blank")
            << base
            << base +
                   "41 26 8:33 / /run/media/anna/MY\\040CARD rw - exfat /dev/sdc1 rw\n"
                   "42 22 8:49 / /mnt rw - ext4 /dev/sdd1 rw\n"
            << QStringList{} << QStringList{"/run/media/anna/MY CARD", "/mnt"};
        QTest::newRow("fixed disk elsewhere")
            << base << base + "43 22 8:3 / /srv/data rw shared:5 - ext4 /dev/sda3 rw\n"
            << QStringList{} << QStringList{};
        QTest::newRow("removable device elsewhere")
            << base << base + "44 22 8:65 / /srv/stick rw shared:6 - vfat /dev/sde1 rw\n"
            << QStringList{"8:65"} << QStringList{"/srv/stick"};
        QTest::newRow("not a folder below a root")
            << base << base + "45 22 0:50 / /mediaextra rw - tmpfs tmpfs rw\n"
            << QStringList{} << QStringList{};
    }
    void mountTables() {
        QFETCH(QString, before);
        QFETCH(QString, after);
        QFETCH(QStringList, removableDevices);
        QFETCH(QStringList, added);
        std::string table = before.toStdString();
        TDriveWatcher watcher;
        watcher.SetSource([&] { return table; });
        watcher.SetRemovableDevice([&](unsigned major, unsigned minor) {
            return removableDevices.contains(QStringLiteral("%1:%2").arg(major).arg(minor));
        });
        QSignalSpy spy(&watcher, &TDriveWatcher::driveAdded);
        QVERIFY(watcher.Start(false));
        QCOMPARE(spy.count(), 0);  // what is mounted already is no news
        table = after.toStdString();
        watcher.Rescan();
        QStringList seen;
        for (const auto& args : spy) seen << args.at(0).toString();
        QCOMPARE(seen, added);
        watcher.Rescan();  // told once
        QCOMPARE(spy.count(), added.size());
    }

    // As root: a tmpfs with a generated drive, mounted read-only (bind) below a folder registered
    // as a removable root, is noticed through the kernel's notification and imported from.
    void realMountIsNoticedAndImported() {
        DataFilesFixture f;
        const fs::path staging = f.dir_.path() / "staging", media = f.dir_.path() / "media";
        const fs::path stick = media / "STICK";
        fs::create_directories(staging);
        fs::create_directories(stick);
        Mounts mounts;
        if (mount("quillo-test", staging.c_str(), "tmpfs", 0, "size=8m") != 0)
            QSKIP(qPrintable(QString("mounting is not permitted here: %1").arg(std::strerror(errno))));
        mounts.points.push_back(staging.string());

        TDriveWatcher watcher;
        watcher.SetRemovableRoots({QString::fromStdString(media.string())});
        QSignalSpy spy(&watcher, &TDriveWatcher::driveAdded);
        QVERIFY(watcher.Start());
        f.bundle_->Params().autoDownload.store(1);
        QObject::connect(&watcher, &TDriveWatcher::driveAdded, f.dialog_.get(),
                         &TfileMeasureFrm::ShowForPath);

        LoggerFile a = MinuteFile(), b = MinuteFile();
        b.serial = 0x00020001;
        f.Write({a, b}, staging);
        QVERIFY(mount(staging.c_str(), stick.c_str(), nullptr, MS_BIND, nullptr) == 0);
        mounts.points.push_back(stick.string());
        QVERIFY(mount(nullptr, stick.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) == 0);

        QTRY_COMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).toString(), QString::fromStdString(stick.string()));
        QTRY_VERIFY(f.dialog_->isVisible());
        for (int i = 0; i < TfileMeasureFrm::kCountdownSeconds; ++i) f.dialog_->CountdownTick();
        QVERIFY(QTest::qWaitFor([&] { return !f.dialog_->Busy(); }, 20000));
        QCOMPARE(f.Rows(), 480);
        QCOMPARE(f.ImportedFiles(), 2);

        // Taking the drive away says nothing; the table was read again all the same.
        const int readings = watcher.Readings();
        QVERIFY(umount2(stick.c_str(), 0) == 0);
        mounts.points.pop_back();
        QTRY_VERIFY(watcher.Readings() > readings);
        QCOMPARE(spy.count(), 1);
    }
};

QTEST_MAIN(DriveWatcherTest)
#include "DriveWatcherTest.moc"
