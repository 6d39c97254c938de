// The Alarms page over a real main.mdb: the active episodes before the history, the active ones
// nobody acknowledged standing out; one click acknowledges the selected one in the user's name,
// and the main window's count of active alarms not acknowledged follows; the page reads main.mdb
// again when the alarm watch's change counter moves.

#include <QLabel>
#include <QPushButton>
#include <QTreeView>
#include <QtTest>
#include <algorithm>

#include "app/AlarmWatch.h"
#include "core/DateTime.h"
#include "ui/alarms/AlarmsFr.h"
#include "ui/alarms/AlarmsModel.h"
#include "ui/main/MainForm.h"
#include "ui/support/DevicesFixture.h"
#include "ui/support/ProgramSandbox.h"

using namespace quillo;
using namespace quillo::testutil;

namespace {

constexpr double kMinute = 1.0 / (24 * 60);

}  // namespace

class AlarmsViewTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TempDir> home_;
    std::unique_ptr<DevicesConfig> config_;
    TInUnitV4* air_ = nullptr;
    TInUnitV4* door_ = nullptr;
    TDateTime start_ = 0;

    TMainDBParamsV4& Bundle() { return config_->Bundle(); }
    // A stored episode of the channel that opened at the minute given after the start.
    std::int64_t Episode(const TInUnitV4& channel, std::int32_t status, double value, int opened,
                         int closed = 0, const std::string& ackedBy = {}) {
        TalarmEpisode e;
        e.ChannelID = channel.IDLogDev();
        e.Status = status;
        e.Value = value;
        e.Opened = start_ + opened * kMinute;
        e.Closed = closed ? start_ + closed * kMinute : 0;
        if (!ackedBy.empty()) {
            e.AckedBy = ackedBy;
            e.Acked = e.Opened + kMinute;
        }
        return Bundle().Database().InsertAlarmEpisode(e) == 0 ? e.ID : -1;
    }
    static QStringList Row(const QAbstractItemModel& m, int row) {
        QStringList cells;
        for (int c = 0; c < m.columnCount(); ++c) cells << m.index(row, c).data().toString();
        return cells;
    }
    static bool Bold(const QAbstractItemModel& m, int row) {
        return m.index(row, 0).data(Qt::FontRole).value<QFont>().bold();
    }

private slots:
    void init() {
        home_ = std::make_unique<TempDir>("alarms-view-");
        UsePrivateSession(home_->path());
        config_ = std::make_unique<DevicesConfig>();
        QVERIFY(config_->Open());
        TUnitV4& device = config_->AddDevice("Cold room", 2, 1, {"Air", "Door"});
        air_ = device.Inputs()[0];
        door_ = device.Inputs()[1];
        air_->SetDecimalDivisor(10);
        QCOMPARE(device.Store(), 0);
        start_ = EncodeDateTime(2026, 3, 1, 6, 0, 0, 0);
    }
    void cleanup() {
        config_.reset();
        home_.reset();
    }

    // Active first (newest opened first), then the history (newest opened first).
    void activeBeforeHistory() {
        QVERIFY(Episode(*air_, -4, 9.5, 10, 30) > 0);
        QVERIFY(Episode(*door_, -1, 0, 20, 0, "night") > 0);
        QVERIFY(Episode(*air_, -3, -2.26, 40) > 0);
        QVERIFY(Episode(*door_, 64, 1, 5, 6) > 0);
        TalarmsFr page;
        page.SetBundle(&Bundle());
        const QAbstractItemModel& m = *page.List()->model();
        QCOMPARE(m.rowCount(), 4);
        QCOMPARE(Row(m, 0), (QStringList{"Cold room: Air", "Below range", "-2.3 °C", "2026-03-01 06:40:00",
                                         "active", "", ""}));
        QCOMPARE(Row(m, 1), (QStringList{"Cold room: Door", "No reply", "", "2026-03-01 06:20:00", "active",
                                         "night", "2026-03-01 06:21:00"}));
        QCOMPARE(Row(m, 2), (QStringList{"Cold room: Air", "Above range", "9.5 °C", "2026-03-01 06:10:00",
                                         "2026-03-01 06:30:00", "", ""}));
        QCOMPARE(Row(m, 3)[1], QString("-LO-"));
        QCOMPARE(Row(m, 3)[4], QString("2026-03-01 06:06:00"));
        // Only the active one nobody acknowledged stands out.
        QCOMPARE((QList<bool>{Bold(m, 0), Bold(m, 1), Bold(m, 2), Bold(m, 3)}),
                 (QList<bool>{true, false, false, false}));
        QCOMPARE(page.UnackedCount(), 1);
    }

    // One click acknowledges the selected episode in the user's name and at this time; the main
    // window's count of active alarms not acknowledged drops with it, and the watch is told.
    void acknowledge() {
        const std::int64_t id = Episode(*air_, -4, 9.5, 10);
        QVERIFY(Episode(*door_, -4, 30, 20) > 0);
        QVERIFY(Episode(*door_, -3, 1, 1, 2) > 0);
        TAlarmWatch watch(Bundle());
        TMainForm form;
        form.BindBundle(&Bundle());
        TalarmsFr& page = *form.AlarmsView();
        page.SetWatch(&watch);
        QVERIFY(form.ShowPage(&page));
        QLabel* line = form.AlarmLine();
        QCOMPARE(line->text(), QString("2 active alarms not acknowledged"));
        QVERIFY(!line->isHidden());
        QVERIFY(!page.AckButton()->isEnabled());

        const int row = page.Model()->RowOf(id);
        QCOMPARE(row, 1);
        page.List()->setCurrentIndex(page.Model()->index(row, 0));
        QVERIFY(page.AckButton()->isEnabled());
        const std::uint64_t changes = watch.Changes();
        const TDateTime before = Now();
        QTest::mouseClick(page.AckButton(), Qt::LeftButton);
        const TDateTime after = Now();

        std::vector<TalarmEpisode> stored;
        QCOMPARE(Bundle().Database().LoadAlarmEpisodes({}, stored), 0);
        const auto it =
            std::find_if(stored.begin(), stored.end(), [id](const auto& e) { return e.ID == id; });
        QVERIFY(it != stored.end());
        QCOMPARE(it->AckedBy, AcknowledgingUser());
        QVERIFY(!it->AckedBy.empty());
        QVERIFY(it->Acked >= before && it->Acked <= after);
        QVERIFY(it->Active());
        QCOMPARE(watch.Changes(), changes + 1);
        QCOMPARE(line->text(), QString("1 active alarm not acknowledged"));
        // The acknowledged one stays selected, shows who and no longer stands out.
        QCOMPARE(page.List()->currentIndex().row(), row);
        QCOMPARE(page.Model()->index(row, TAlarmsModel::kAckedBy).data().toString(),
                 QString::fromStdString(AcknowledgingUser()));
        QVERIFY(!Bold(*page.Model(), row));
        QVERIFY(!page.AckButton()->isEnabled());

        page.List()->setCurrentIndex(page.Model()->index(0, 0));
        QTest::mouseClick(page.AckButton(), Qt::LeftButton);
        QCOMPARE(page.UnackedCount(), 0);
        QVERIFY(line->isHidden());
        form.DetachCurrentView();
    }

    // The page reads main.mdb again when the watch's change counter moved: an episode the watch
    // opens from a reading of the channel appears by itself.
    void followsTheWatch() {
        TalarmDef def;
        def.Name = "Caretaker";
        QCOMPARE(Bundle().Database().InsertAlarmDef(def), 0);
        Bundle().AlarmDefs().Add(def);
        air_->Alarms().AddAlarm(-4, def.ID);
        air_->SetRange(0, 8);
        TAlarmWatch watch(Bundle());
        TalarmsFr page;
        page.SetBundle(&Bundle());
        page.SetWatch(&watch);
        QCOMPARE(page.Model()->rowCount(), 0);
        QSignalSpy counted(&page, &TalarmsFr::unackedCountChanged);

        air_->State().SetReading({9.5, -4, Now()});
        air_->IncFresh();
        watch.ChannelRead(*air_);
        QTRY_COMPARE(page.Model()->rowCount(), 1);
        QCOMPARE(page.Model()->index(0, TAlarmsModel::kStatus).data().toString(), QString("Above range"));
        QCOMPARE(page.Model()->index(0, TAlarmsModel::kClosed).data().toString(), QString("active"));
        QCOMPARE(page.UnackedCount(), 1);
        QCOMPARE(counted.size(), 1);
    }
};

QTEST_MAIN(AlarmsViewTest)
#include "AlarmsViewTest.moc"
