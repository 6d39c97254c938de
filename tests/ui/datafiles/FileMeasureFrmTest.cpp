// The data-file dialog over a generated drive, a real writer and main.mdb: the list of loggers
// and files, "No data found !!", Apply with its progress while the writer is held, the second
// Apply that finds nothing new, the automatic import's countdown, and a drive that goes away in
// the middle of an import.

#include <QDir>
#include <QLabel>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTreeWidget>
#include <QtTest>

#include "ui/support/DataFilesTestUtil.h"
#include "ui/support/QueuedAnswers.h"

using namespace quillo;
using namespace quillo::testutil;

class FileMeasureFrmTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<DataFilesFixture> f_;

    TfileMeasureFrm& Dialog() const { return *f_->dialog_; }
    QString Progress() const { return Dialog().findChild<QLabel*>("ProgressLB")->text(); }
    QStringList ListTexts() const {
        QStringList texts;
        const auto* list = Dialog().findChild<QTreeWidget*>("DevList");
        for (int i = 0; i < list->topLevelItemCount(); ++i) {
            texts << list->topLevelItem(i)->text(0);
            for (int k = 0; k < list->topLevelItem(i)->childCount(); ++k)
                texts << "  " + list->topLevelItem(i)->child(k)->text(0);
        }
        return texts;
    }
    // The record count of the progress text, or -1.
    int ProgressRecords() const {
        const auto m = QRegularExpression("^Writting file \\d+/\\d+ \\(record (\\d+)\\)$").match(Progress());
        return m.hasMatch() ? m.captured(1).toInt() : -1;
    }
    // Waits for the box and presses its OK; returns its text.
    QString Answer(const char* name) {
        QMessageBox* box = nullptr;
        if (!QTest::qWaitFor([&] { return (box = f_->Box(name)) != nullptr; }, 10000)) return "(no box)";
        const QString text = box->text();
        box->button(QMessageBox::Ok)->click();
        return text;
    }
    bool Handled() {
        return QTest::qWaitFor([&] { return !Dialog().Busy(); }, 20000);
    }
    // Two loggers, one file each (the second folder sorts first).
    void WriteDrive(int firstCount = 240) {
        LoggerFile a = MinuteFile(), b = MinuteFile();
        a.serial = 0x00020001;
        a.count = firstCount;
        b.readTime = a.readTime + 100;
        f_->Write({a, b}, f_->Drive());
    }

private slots:
    void init() { f_ = std::make_unique<DataFilesFixture>(); }
    void cleanup() { f_.reset(); }

    void listsTheLoggersAndTheirFiles() {
        LoggerFile a = MinuteFile(), b = MinuteFile(), c = MinuteFile();
        b.readTime = a.readTime + 100;
        b.day = "20250113";
        b.name = "09_30_00";
        c.serial = 0x00020001;
        f_->Write({a, b, c}, f_->Drive());
        const QString empty = QString::fromStdString((f_->dir_.path() / "empty").string());
        QDir().mkpath(empty);

        // Without the configuration or the writer there is nothing to search for.
        TfileMeasureFrm bare;
        bare.ShowForPath(QString::fromStdString(f_->Drive().string()));
        QVERIFY(!bare.Busy());

        QSignalSpy handled(&Dialog(), &TfileMeasureFrm::handled);
        Dialog().ShowForPath(QString::fromStdString(f_->Drive().string()));
        Dialog().ShowForPath(empty);  // waits its turn
        QVERIFY(Dialog().Busy());
        QTRY_VERIFY(Dialog().isVisible());
        QCOMPARE(Dialog().windowTitle(), QString("Data found ..."));
        QCOMPARE(Dialog().findChild<QLabel*>("InfoLB")->text(),
                 QString("Records from the following Data Loggers have been found:"));
        QCOMPARE(ListTexts(), (QStringList{"0002P001", "  0002P001.ZTR/20250112.DAT/08_00_00.DAT", "00A1P0B3",
                                           "  00A1P0B3.ZTR/20250112.DAT/08_00_00.DAT",
                                           "  00A1P0B3.ZTR/20250113.DAT/09_30_00.DAT"}));
        QCOMPARE(f_->Button("ApplyBT")->text(), QString("Apply"));
        QVERIFY(QDir().mkpath(QUILLO_SCREENSHOT_DIR));
        QVERIFY(Dialog().grab().save(QUILLO_SCREENSHOT_DIR "/data-files.png"));

        f_->Button("CancelBT")->click();
        QTRY_COMPARE(handled.count(), 1);
        // The empty folder comes next.
        QMessageBox* box = nullptr;
        QTRY_VERIFY((box = f_->Box("NoDataFound")) != nullptr);
        QCOMPARE(box->windowTitle(), QString("Error!!"));
        QCOMPARE(box->text(), QString("No data found !!"));
        QCOMPARE(box->icon(), QMessageBox::Critical);
        QVERIFY(!Dialog().isVisible());
        box->button(QMessageBox::Ok)->click();
        QTRY_COMPARE(handled.count(), 2);
        QVERIFY(!Dialog().Busy());
        QCOMPARE(f_->Rows(), 0);
        QCOMPARE(f_->ImportedFiles(), 0);
    }

    // The progress shows while the writer holds the first logger's records; the GUI stays live.
    void applyShowsProgressAndTheSecondFindsNothingNew() {
        WriteDrive();
        f_->HoldWriter();
        Dialog().ShowForPath(QString::fromStdString(f_->Drive().string()));
        QTRY_VERIFY(Dialog().isVisible());
        f_->Button("ApplyBT")->click();
        QVERIFY(Dialog().Importing());
        // The first logger's file waits for the writer, which is held at its month file.
        QTRY_VERIFY(f_->held_.IsSet());
        QTRY_COMPARE(Progress(), QString("Writting file 1/2 (record 240)"));
        QVERIFY(Dialog().Importing());
        QVERIFY(!f_->Button("ApplyBT")->isEnabled());
        QVERIFY(!f_->Button("CancelBT")->isEnabled());
        QTest::keyClick(&Dialog(), Qt::Key_Escape);  // the import is not left behind
        QVERIFY(Dialog().isVisible());
        f_->Release();

        const QString text = Answer("ImportResult");
        QVERIFY2(
            QRegularExpression("^2 files has been written\\. \\(\\d+\\.\\d{6} s\\)$").match(text).hasMatch(),
            qPrintable(text));
        QCOMPARE(Progress(), QString("Writting file 2/2 (record 240)"));
        QVERIFY(Handled());
        QVERIFY(!Dialog().isVisible());
        QCOMPARE(Dialog().result(), int(QDialog::Accepted));
        QCOMPARE(f_->Rows(), 480);
        QCOMPARE(f_->ImportedFiles(), 2);
        QTRY_COMPARE(f_->link_.Count("ConfigChanged"), std::size_t(1));

        Dialog().ShowForPath(QString::fromStdString(f_->Drive().string()));
        QTRY_VERIFY(Dialog().isVisible());
        f_->Button("ApplyBT")->click();
        QCOMPARE(Answer("ImportResult"), QString("No new data found !!"));
        QVERIFY(Handled());
        QCOMPARE(f_->Rows(), 480);
    }

    // The result box does not wait for its answer: the installed service gives it, over the
    // dialog, and the dialog closes on it as on a click.
    void theResultIsAnsweredByTheService() {
        WriteDrive();
        QueuedAnswers answers{QMessageBox::Ok};
        Dialog().ShowForPath(QString::fromStdString(f_->Drive().string()));
        QTRY_VERIFY(Dialog().isVisible());
        f_->Button("ApplyBT")->click();
        QVERIFY(Handled());
        QCOMPARE(answers.Names(), std::vector<std::string>{"ImportResult"});
        QVERIFY2(answers.Asked()[0].text.startsWith("2 files has been written. ("),
                 qPrintable(answers.Asked()[0].text));
        QCOMPARE(answers.Asked()[0].parent, static_cast<QWidget*>(&Dialog()));
        QVERIFY(!Dialog().isVisible());
        QCOMPARE(Dialog().result(), int(QDialog::Accepted));
        QCOMPARE(f_->Box("ImportResult"), nullptr);
    }

    // Automatic import: "Apply (6)" counts down and presses itself; no box at the end.
    void countdownAppliesByItself() {
        WriteDrive();
        f_->bundle_->Params().autoDownload.store(1);
        Dialog().ShowForPath(QString::fromStdString(f_->Drive().string()));
        QTRY_VERIFY(Dialog().isVisible());
        for (int left = 6; left > 0; --left) {
            QCOMPARE(f_->Button("ApplyBT")->text(), QString("Apply (%1)").arg(left));
            QVERIFY(!Dialog().Importing());
            Dialog().CountdownTick();
        }
        QCOMPARE(f_->Button("ApplyBT")->text(), QString("Apply"));
        QVERIFY(Dialog().Importing());
        QVERIFY(Handled());
        QVERIFY(Dialog().findChildren<QMessageBox*>().isEmpty());
        QCOMPARE(f_->Rows(), 480);
        QCOMPARE(f_->ImportedFiles(), 2);
    }

    // The drive goes while the first logger's file is being handed over: that file is stored and
    // recorded, the other is named in the event log, nothing passes for written that was not,
    // and the next import of the drive brings the rest without duplicates.
    void driveRemovedDuringTheImport() {
        WriteDrive(2500);  // more than the writer takes in (its queue and one batch) while it is held
        f_->HoldWriter();
        Dialog().ShowForPath(QString::fromStdString(f_->Drive().string()));
        QTRY_VERIFY(Dialog().isVisible());
        f_->Button("ApplyBT")->click();
        QTRY_VERIFY(ProgressRecords() >= static_cast<int>(TDBwriteMan::kQueueCapacity));
        QVERIFY(Progress().startsWith("Writting file 1/2 "));
        fs::remove_all(f_->Drive());
        f_->Release();

        const QString text = Answer("ImportResult");
        QVERIFY2(
            QRegularExpression("^1 files has been written\\. \\(\\d+\\.\\d+ s\\)\\n1 data files could not be "
                               "loaded; the event log says why\\.$")
                .match(text)
                .hasMatch(),
            qPrintable(text));
        QVERIFY(Handled());
        QCOMPARE(f_->Rows(), 2500);
        QCOMPARE(f_->ImportedFiles(), 1);
        const auto entries = f_->log_.Entries();
        QVERIFY(!entries.empty());
        QCOMPARE(QString::fromStdString(entries.back().text), QString("Data loading finished (file)."));
        int alarms = 0;
        for (const alarmRec& e : entries)
            if (e.normal == 0) {
                ++alarms;
                QVERIFY2(e.text.find("00A1P0B3.ZTR") != std::string::npos, e.text.c_str());
            }
        QCOMPARE(alarms, 1);

        WriteDrive(2500);
        Dialog().ShowForPath(QString::fromStdString(f_->Drive().string()));
        QTRY_VERIFY(Dialog().isVisible());
        f_->Button("ApplyBT")->click();
        QVERIFY(Answer("ImportResult").startsWith("1 files has been written. ("));
        QVERIFY(Handled());
        QCOMPARE(f_->Rows(), 2740);
        QCOMPARE(f_->DistinctRows(), 2740);
        QCOMPARE(f_->ImportedFiles(), 2);
    }

    // The shut-down in the middle of an import: the thread ends, the dialog closes, nothing waits.
    void detachEndsARunningImport() {
        WriteDrive();
        f_->HoldWriter();
        QSignalSpy handled(&Dialog(), &TfileMeasureFrm::handled);
        Dialog().ShowForPath(QString::fromStdString(f_->Drive().string()));
        QTRY_VERIFY(Dialog().isVisible());
        f_->Button("ApplyBT")->click();
        QTRY_VERIFY(f_->held_.IsSet());
        f_->Release();
        Dialog().Detach();
        QVERIFY(!Dialog().isVisible());
        QVERIFY(!Dialog().Busy());
        QCOMPARE(handled.count(), 1);
        // What the ended thread still posted finds no main window to tell.
        QCoreApplication::processEvents();
        QCOMPARE(f_->link_.Count("ConfigChanged"), std::size_t(0));
        Dialog().ShowForPath(QString::fromStdString(f_->Drive().string()));
        QVERIFY(!Dialog().Busy());
    }
};

QTEST_MAIN(FileMeasureFrmTest)
#include "FileMeasureFrmTest.moc"
