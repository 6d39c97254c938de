// The status and alarm log strip: log entries from any thread reach the list, alarms open it, the
// "Log" button toggles it, the open list follows new entries unless the user scrolled up, a long
// entry is read whole in a tooltip, status lines take turns in the bar and a changed line shows at
// once, and a long log stays fast.

#include <QApplication>
#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFont>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QTimer>
#include <QToolTip>
#include <QTreeView>
#include <QVBoxLayout>
#include <QtTest>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Scenario.h"
#include "SimServer.h"
#include "comm/InSeriesAsk.h"
#include "comm/MBOpThr.h"
#include "core/Identifiers.h"
#include "core/Log.h"
#include "model/Bundle.h"
#include "model/TypeCatalog.h"
#include "model/UiLink.h"
#include "ui/events/StatusLogFr.h"
#include "ui/support/DataDirectory.h"

using namespace quillo;

namespace {

struct Entry {
    std::string text;
    bool alarm;
};
using Entries = std::vector<Entry>;

struct Line {
    std::string text;
    bool active;
    int progress;
};
using Lines = std::vector<Line>;

// Frees the status lines a test made, also when it fails half-way, so the next test starts clean.
struct MadeLines {
    std::vector<TStatusLine*> lines;
    ~MadeLines() { FreeAll(); }
    void FreeAll() {
        for (TStatusLine*& l : lines) FreeStatus(l);
    }
};

}  // namespace

Q_DECLARE_METATYPE(Entries)
Q_DECLARE_METATYPE(Lines)

class StatusLogFrTest : public QObject {
    Q_OBJECT

private:
    // The strip at the bottom of a window, as the main window holds it.
    std::unique_ptr<QWidget> host_;
    TstatusLogFr* frame_ = nullptr;
    QTreeView* list_ = nullptr;
    QWidget* bar_ = nullptr;
    QPushButton* logButton_ = nullptr;
    QLabel* text_ = nullptr;
    QProgressBar* gauge_ = nullptr;
    std::size_t base_ = 0;  // entries of the process's log before the test

    int Rows() const { return list_->model()->rowCount(); }
    QString Cell(std::size_t entry, int column) const {
        return list_->model()->index(static_cast<int>(entry), column).data().toString();
    }
    bool RowInView(std::size_t entry) const {
        const QRect rect = list_->visualRect(list_->model()->index(static_cast<int>(entry), 1));
        return rect.isValid() && list_->viewport()->rect().contains(rect.center());
    }
    // The status bar sits on the bottom edge of the window.
    void CheckBarAtBottom() const {
        const QPoint barBottom = bar_->mapTo(host_.get(), QPoint(0, bar_->height()));
        QCOMPARE(barBottom.y(), host_->height());
    }
    void Grab(const char* name) const {
        const QString path = QCoreApplication::applicationDirPath() + "/" + name;
        QVERIFY(host_->grab().save(path));
    }

private slots:
    void init() {
        base_ = LogEntryCount();
        host_ = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(host_.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(new QWidget(host_.get()), 1);
        frame_ = new TstatusLogFr(host_.get());
        layout->addWidget(frame_);
        host_->resize(640, 480);
        host_->show();
        QVERIFY(QTest::qWaitForWindowExposed(host_.get()));
        list_ = frame_->findChild<QTreeView*>("AlarmLogVST");
        bar_ = frame_->findChild<QWidget*>("StatusBar");
        logButton_ = frame_->findChild<QPushButton*>("LogBT");
        text_ = frame_->findChild<QLabel*>("StatusText");
        gauge_ = frame_->findChild<QProgressBar*>("StatusGauge");
        QVERIFY(list_ && bar_ && logButton_ && text_ && gauge_);
        QCOMPARE(frame_->objectName(), QString("statusLogFr"));
        QVERIFY(!frame_->LogVisible());
        QVERIFY(list_->isHidden());
        QVERIFY(gauge_->isHidden());
        QCOMPARE(logButton_->text(), QString("Log"));
    }
    void cleanup() {
        host_.reset();
        QVERIFY(StatusLines().empty());
    }

    void entriesAndAlarms_data() {
        QTest::addColumn<Entries>("entries");
        QTest::addColumn<bool>("opens");
        QTest::addColumn<int>("scrolledTo");  // entry that must be in view, -1 none

        QTest::newRow("ordinary entries leave it hidden")
            << Entries{{"Port opened", false}, {"", false}, {"Report written", false}} << false << -1;
        QTest::newRow("an alarm opens it") << Entries{{"Port error", true}} << true << 0;
        Entries many(400, Entry{"Data imported", false});
        many.push_back({"Cannot open the port", true});
        QTest::newRow("an alarm after a long log is scrolled into view") << many << true << 400;
        many.insert(many.end(), 400, Entry{"Data imported", false});
        QTest::newRow("an alarm amid the log is scrolled into view, not the end") << many << true << 400;
    }
    void entriesAndAlarms() {
        QFETCH(Entries, entries);
        QFETCH(bool, opens);
        QFETCH(int, scrolledTo);
        for (const Entry& e : entries) AddLogEntry(e.text, e.alarm ? 0 : 1);
        QTRY_COMPARE(Rows(), static_cast<int>(base_ + entries.size()));
        QCOMPARE(frame_->LogVisible(), opens);
        QCOMPARE(list_->isVisible(), opens);
        if (opens) {
            QCOMPARE(list_->height(), 200);
            QVERIFY(RowInView(base_ + static_cast<std::size_t>(scrolledTo)));
            QVERIFY(!RowInView(base_ + entries.size() - 1) || scrolledTo == int(entries.size()) - 1 ||
                    entries.size() < 10);
        }
        CheckBarAtBottom();

        const QAbstractItemModel* model = list_->model();
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const QModelIndex cell = model->index(static_cast<int>(base_ + i), 1);
            QCOMPARE(cell.data().toString(), QString::fromStdString(entries[i].text));
            const QVariant colour = cell.data(Qt::ForegroundRole);
            const QVariant font = cell.data(Qt::FontRole);
            if (entries[i].alarm) {
                QCOMPARE(colour.value<QBrush>().color(), QColor(Qt::red));
                QVERIFY(font.value<QFont>().bold());
            } else {
                QVERIFY(!colour.isValid());
                QVERIFY(!font.isValid() || !font.value<QFont>().bold());
            }
        }
        // Stamped with the moment it was added, in the log's own format.
        const QDateTime stamp = QDateTime::fromString(Cell(base_, 0), "yyyy.MM.dd hh:mm:ss");
        QVERIFY2(stamp.isValid(), qPrintable(Cell(base_, 0)));
        QVERIFY(qAbs(stamp.secsTo(QDateTime::currentDateTime())) < 120);
        QCOMPARE(model->headerData(0, Qt::Horizontal).toString(), QString("Date"));
        QCOMPARE(model->headerData(1, Qt::Horizontal).toString(), QString("Description"));
        QCOMPARE(list_->header()->sectionSize(0), 150);
        if (opens && entries.size() > 100) Grab("status-log.png");
    }

    void logButtonTogglesTheList() {
        for (int i = 0; i < 300; ++i) AddLogEntry("Entry " + std::to_string(i), 1);
        QTRY_COMPARE(Rows(), static_cast<int>(base_ + 300));
        for (const bool visible : {true, false, true, false}) {
            QTest::mouseClick(logButton_, Qt::LeftButton);
            QCOMPARE(frame_->LogVisible(), visible);
            QCoreApplication::processEvents();  // let the window lay out the strip again
            QCOMPARE(list_->isVisible(), visible);
            CheckBarAtBottom();
            if (visible) {
                QCOMPARE(list_->height(), 200);
                QVERIFY(RowInView(base_ + 299));  // opened on its latest entry
            } else {
                QCOMPARE(frame_->height(), bar_->height());
            }
        }
    }

    // New entries scroll into view while the newest is in view; scrolled up, the list stays where
    // the user put it, and following resumes when the user scrolls back down to the newest.
    void logFollowsUnlessScrolledUp() {
        QTest::mouseClick(logButton_, Qt::LeftButton);
        QVERIFY(frame_->LogVisible());
        QScrollBar* bar = list_->verticalScrollBar();
        std::size_t added = 0;
        auto addMany = [&](int count) {
            for (int i = 0; i < count; ++i) AddLogEntry("Follow " + std::to_string(added++), 1);
        };
        auto newest = [&] { return base_ + added - 1; };

        addMany(300);
        QTRY_COMPARE(Rows(), static_cast<int>(base_ + added));
        QTRY_VERIFY(RowInView(newest()));

        bar->setValue(bar->maximum() / 2);  // the user scrolls up to read
        const int readingAt = bar->value();
        const QModelIndex topRow = list_->indexAt(QPoint(1, 1));
        QVERIFY(!RowInView(newest()));
        for (int batch = 0; batch < 3; ++batch) {
            addMany(500);
            QTRY_COMPARE(Rows(), static_cast<int>(base_ + added));
            QCoreApplication::processEvents();
            QCOMPARE(bar->value(), readingAt);
            QCOMPARE(list_->indexAt(QPoint(1, 1)), topRow);
            QVERIFY(!RowInView(newest()));
        }

        bar->setValue(bar->maximum());  // back down to the newest entry
        for (int batch = 0; batch < 3; ++batch) {
            addMany(400);
            QTRY_COMPARE(Rows(), static_cast<int>(base_ + added));
            QTRY_VERIFY(RowInView(newest()));
        }
        Grab("status-log-follow.png");
    }

    // An entry cut by its column is read whole in a tooltip that wraps it; one in full view has
    // none.
    void longEntryTooltip_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("alarm");
        QTest::addColumn<bool>("tooltip");
        const QString longText =
            "The device \"Boiler room <north>\" [addr: 17] did not take its last downloaded time: its "
            "next download repeats these records; the records of the files read from /media/usb/"
            "LOGGERS/2024-03 & 2024-04 have been stored, and the port /dev/ttyUSB0 was closed and "
            "opened again after the line stayed silent for more than the time-out set on the "
            "settings page.";
        QTest::newRow("short entry") << QString("Port opened") << false << false;
        QTest::newRow("long entry") << longText << false << true;
        QTest::newRow("long alarm") << longText << true << true;
    }
    void longEntryTooltip() {
        QFETCH(QString, text);
        QFETCH(bool, alarm);
        QFETCH(bool, tooltip);
        QToolTip::hideText();
        QTRY_VERIFY(!QToolTip::isVisible());
        frame_->ShowLog(true);
        AddLogEntry(text.toStdString(), alarm ? 0 : 1);
        const std::size_t row = base_;
        QTRY_COMPARE(Rows(), static_cast<int>(row + 1));
        QTRY_VERIFY(RowInView(row));
        const QModelIndex cell = list_->model()->index(static_cast<int>(row), 1);
        const QPoint at = list_->visualRect(cell).center();
        QHelpEvent help(QEvent::ToolTip, at, list_->viewport()->mapToGlobal(at));
        QCoreApplication::sendEvent(list_->viewport(), &help);
        if (!tooltip) {
            QCoreApplication::processEvents();
            QVERIFY(!QToolTip::isVisible());
            return;
        }
        QTRY_VERIFY(QToolTip::isVisible());
        QWidget* tip = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == "qtooltip_label" && w->isVisible()) tip = w;
        QVERIFY(tip);
        auto* label = qobject_cast<QLabel*>(tip);
        QVERIFY(label);
        QTextDocument shown;
        shown.setHtml(label->text());
        QCOMPARE(shown.toPlainText(), text);
        // Wrapped into lines within the screen, not one line running off it.
        QVERIFY(label->wordWrap());
        const QRect screen = tip->screen()->availableGeometry();
        QVERIFY2(tip->width() < screen.width(), qPrintable(QString::number(tip->width())));
        QVERIFY(tip->height() > 2 * label->fontMetrics().height());
        QVERIFY(tip->grab().save(QCoreApplication::applicationDirPath() + "/status-log-tooltip.png"));
        QToolTip::hideText();
    }

    void showLogFromAnotherThread() {
        std::thread([this] { frame_->ShowLog(true); }).join();
        QTRY_VERIFY(frame_->LogVisible());
        std::thread([this] { frame_->ShowLog(false); }).join();
        QTRY_VERIFY(!frame_->LogVisible());
    }

    void entriesFromWorkerThreadsArrive() {
        constexpr int kThreads = 3, kPerThread = 2000;
        std::vector<std::thread> workers;
        for (int t = 0; t < kThreads; ++t)
            workers.emplace_back([t] {
                for (int i = 0; i < kPerThread; ++i)
                    AddLogEntry("worker " + std::to_string(t) + " entry " + std::to_string(i),
                                t == 1 && i == kPerThread / 2 ? 0 : 1);
            });
        // The GUI thread keeps pulling while the workers write.
        QTRY_COMPARE(Rows(), static_cast<int>(base_ + kThreads * kPerThread));
        for (auto& w : workers) w.join();
        QTRY_VERIFY(frame_->LogVisible());
        int alarms = 0;
        for (int r = static_cast<int>(base_); r < Rows(); ++r) {
            const QModelIndex cell = list_->model()->index(r, 1);
            if (cell.data(Qt::ForegroundRole).isValid()) {
                ++alarms;
                QCOMPARE(cell.data().toString(), QString("worker 1 entry %1").arg(kPerThread / 2));
                QVERIFY(RowInView(static_cast<std::size_t>(r)));
            }
        }
        QCOMPARE(alarms, 1);
    }

    void hundredThousandEntries() {
        constexpr int kEntries = 100000;
        for (int i = 0; i < kEntries; ++i)
            AddLogEntry("entry " + std::to_string(i), i == kEntries - 1 ? 0 : 1);
        QElapsedTimer clock;
        clock.start();
        QTRY_COMPARE(Rows(), static_cast<int>(base_ + kEntries));
        QTRY_VERIFY(frame_->LogVisible());
        QVERIFY(RowInView(base_ + kEntries - 1));
        list_->viewport()->repaint();
        const qint64 shownMs = clock.elapsed();
        QCOMPARE(Cell(base_ + kEntries - 1, 1), QString("entry %1").arg(kEntries - 1));
        QCOMPARE(Cell(base_ + 54321, 1), QString("entry 54321"));
        // Scrolling to the middle and painting costs about as much as with a short log.
        clock.restart();
        for (int i = 0; i < 20; ++i) {
            list_->scrollTo(list_->model()->index(static_cast<int>(base_) + i * 5000, 1));
            list_->viewport()->repaint();
        }
        const qint64 scrollMs = clock.elapsed();
        qInfo("100000 entries: shown after %lld ms, 20 scrolls with repaint %lld ms", shownMs, scrollMs);
        QVERIFY2(shownMs < 2000, qPrintable(QString::number(shownMs)));
        QVERIFY2(scrollMs < 2000, qPrintable(QString::number(scrollMs)));
    }

    void statusRotation_data() {
        QTest::addColumn<Lines>("lines");
        // For each tick: the texts that may be shown; consecutive ticks alternate when there are two.
        QTest::addColumn<QStringList>("shown");

        QTest::newRow("only the second of three is active")
            << Lines{{"first", false, -1}, {"second", true, -1}, {"third", false, 20}}
            << QStringList{"second"};
        QTest::newRow("two active lines take turns")
            << Lines{{"Download", true, -1}, {"Report", true, 40}} << QStringList{"Download", "Report"};
        QTest::newRow("a line with progress shows the gauge")
            << Lines{{"Import", true, 40}} << QStringList{"Import"};
        QTest::newRow("no active line empties the bar")
            << Lines{{"idle", false, 70}, {"idle too", false, -1}} << QStringList{""};
        QTest::newRow("no line at all") << Lines{} << QStringList{""};
    }
    void statusRotation() {
        QFETCH(Lines, lines);
        QFETCH(QStringList, shown);
        auto* timer = frame_->findChild<QTimer*>("RotationTimer");
        QVERIFY(timer);
        QCOMPARE(timer->interval(), 1000);
        QVERIFY(timer->isActive());
        // A second per tick would make this slow; the rotation keeps whatever interval it has.
        timer->setInterval(20);

        MadeLines made;
        for (const Line& l : lines) {
            made.lines.push_back(NewStatus());
            SetStatus(made.lines.back(), l.text, l.progress, l.active ? 1 : 0);
        }
        QSignalSpy ticks(timer, &QTimer::timeout);
        QVERIFY(ticks.wait());  // the first tick may have seen only some of the lines
        QString previous;
        for (int tick = 0; tick < 4; ++tick) {
            QVERIFY(ticks.wait());
            const QString now = text_->text();
            QVERIFY2(shown.contains(now), qPrintable(now));
            if (shown.size() == 2 && tick > 0) QVERIFY(now != previous);
            previous = now;
            int progress = -1;
            for (const Line& l : lines)
                if (l.active && QString::fromStdString(l.text) == now) progress = l.progress;
            QCOMPARE(gauge_->isVisible(), progress >= 0);
            if (progress >= 0) QCOMPARE(gauge_->value(), progress);
            if (progress >= 0 && tick == 3) Grab("status-bar-gauge.png");
        }
        made.FreeAll();
        QVERIFY(ticks.wait());
        QCOMPARE(text_->text(), QString());
        QVERIFY(gauge_->isHidden());
    }

    // A running activity's line is shown as it changes, not only when the rotation comes round:
    // a download's gauge moves through its values, and its end clears the bar.
    void changedLineShowsBetweenRotations() {
        auto* timer = frame_->findChild<QTimer*>("RotationTimer");
        QVERIFY(timer);
        MadeLines made;
        made.lines.push_back(NewStatus());
        TStatusLine* line = made.lines.back();
        SetStatus(line, "Data loading has been started (RS485).", -1, 1);
        QTRY_COMPARE(text_->text(), QString("Data loading has been started (RS485)."));
        QVERIFY(gauge_->isHidden());
        timer->start(3600 * 1000);  // the rotation stays out of the way from here
        for (const int percent : {0, 12, 47, 81, 99}) {
            const std::string text = "Downloading \"Big\" [" + std::to_string(percent) + "]";
            SetStatus(line, text, percent, 1);
            QTRY_COMPARE(text_->text(), QString::fromStdString(text));
            QVERIFY(gauge_->isVisible());
            QCOMPARE(gauge_->value(), percent);
        }
        Grab("status-bar-download.png");
        made.FreeAll();
        QTRY_COMPARE(text_->text(), QString());
        QVERIFY(gauge_->isHidden());
    }

    // The communication thread downloads thousands of records from a logger on the simulated line
    // while the strip shows it: the gauge passes through values between its start and its end.
    // The logger answers each request a millisecond late, so that the download outlasts a few
    // pulls however fast the machine.
    void downloadGaugeMovesOverTheSimulatedLine() {
        std::vector<sim::SimLoggerConfig> loggers;
        std::string error;
        QVERIFY2(sim::ParseScenario(R"({"loggers": [{"address": 3, "channels": 4, "replyDelayMs": 1,
            "records": [{"start": "2024-03-01 00:00:00", "count": 6000, "interval": 60}]}]})",
                                    loggers, error),
                 error.c_str());
        sim::TSimServer server(loggers);
        QVERIFY2(server.Open(error), error.c_str());
        server.Start();
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const auto types = TTypeListV4::BuildTypes();
        const auto opened = testutil::OpenBundle(*types, dir.path().toStdString());
        QVERIFY(opened);
        TMainDBParamsV4& bundle = *opened;
        bundle.Params().TimeOut = 300;
        bundle.Units().AddFromTypeWord(MakeTypeWord(0x7A, 4), 3).SetName("Big");
        TRecordingUiLink ui;
        ui.SetAutoDownload(true);
        std::set<int> shown;
        connect(gauge_, &QProgressBar::valueChanged, this, [&](int value) {
            if (gauge_->isVisible() || value > 0) shown.insert(value);
        });
        {
            TMBOpThr thread(bundle, ui);
            QCOMPARE(thread.OpenPort(server.SlavePath()), 0);
            QVERIFY(thread.StartDownload());
            QTRY_VERIFY_WITH_TIMEOUT(thread.Download().StatusCode() == kDownloadFinished, 60000);
            thread.RequestClose();
            thread.PortClosed().Wait();
        }
        server.Stop();
        int between = 0;
        for (const int value : shown) between += value > 0 && value < 100 ? 1 : 0;
        qInfo("the gauge showed %d values between its start and its end", between);
        QVERIFY2(between >= 5, qPrintable(QString::number(between)));
    }
};

QTEST_MAIN(StatusLogFrTest)
#include "StatusLogFrTest.moc"
