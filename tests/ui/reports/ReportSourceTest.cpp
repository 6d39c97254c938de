// The reports page reading from a site of the central archive: a throwaway PostgreSQL server
// holds what another data directory forwarded; this PC has joined as a reader. The page lists the
// site, shows its groups and channels and makes its table; back on "This PC" it shows the local
// ones; a server that is gone is the page's error state with one alarm entry, and the window
// goes on working.

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QTreeView>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/ReportSource.h"
#include "common/ArchiveSite.h"
#include "common/LogCapture.h"
#include "common/PgTestServer.h"
#include "core/DateTime.h"
#include "model/Bundle.h"
#include "model/TypeCatalog.h"
#include "reports/ReportThr.h"
#include "ui/groups/GroupTreeFr.h"
#include "ui/groups/InUnitListViewFr.h"
#include "ui/link/QtUiLink.h"
#include "ui/reports/ReportFrame.h"
#include "ui/reports/ReportTableModel.h"

using namespace quillo;
using testutil::ArchiveSite;
using testutil::PgTestServer;

namespace {

constexpr int kRows = 12;

class PageTarget : public TUiLinkTargetBase {
public:
    TReportFrame* page = nullptr;
    void BindReportThread(TReportThr* thread) override { page->SetReportThread(thread); }
    void ReportProgress(int code) override { page->ReportProgress(code); }
    void ReportTableColumns(const std::vector<std::string>& titles, const std::vector<int>& widths,
                            std::int32_t rowCount) override {
        page->ReportTableColumns(titles, widths, rowCount);
    }
};

QStringList GroupNames(const TReportFrame& page) {
    QStringList names;
    const QAbstractItemModel* model = page.Groups()->Tree()->model();
    for (int r = 0; r < model->rowCount(); ++r) names << model->index(r, 0).data().toString();
    return names;
}

QStringList ChannelNames(const TReportFrame& page) {
    QStringList names;
    const QAbstractItemModel* model = page.Channels()->List()->model();
    for (int r = 0; r < model->rowCount(); ++r) names << model->index(r, 0).data().toString();
    return names;
}

}  // namespace

class ReportSourceTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TTypeListV4> types_;
    std::string server_;
    std::unique_ptr<ArchiveSite> remote_, local_;
    std::unique_ptr<TReportFrame> page_;
    std::unique_ptr<PageTarget> target_;
    std::unique_ptr<TQtUiLink> link_;
    std::unique_ptr<TReportThr> thread_;
    std::unique_ptr<TReportSource> source_;
    const TDateTime t0_ = EncodeDateTime(2025, 3, 4, 9, 30, 0);

    QComboBox* Box() const { return page_->SourceBox(); }
    QLabel* PanelText() const { return page_->findChild<QLabel*>("TabPanelText"); }
    void Choose(int index) {
        Box()->setCurrentIndex(index);
        emit Box()->activated(index);
    }

private slots:
    void initTestCase() {
        PgTestServer& server = PgTestServer::Instance();
        if (server.Missing()) QSKIP(server.Problem().c_str());
        QVERIFY2(server.Started(), server.Problem().c_str());
        types_ = TTypeListV4::BuildTypes();
    }
    void init() {
        server_ = PgTestServer::Instance().NewDatabase("ui_report_source");
        QVERIFY(!server_.empty());
        // Another site: its records and configuration forwarded.
        remote_ = std::make_unique<ArchiveSite>(*types_, "Cellar", 4711);
        QCOMPARE(remote_->Problem(), std::string());
        QCOMPARE(remote_->StoreRecords(t0_, kRows), std::string());
        QCOMPARE(remote_->SetUpJoinAndForward(server_, "Plant B"), std::string());
        // This PC only reads.
        local_ = std::make_unique<ArchiveSite>(*types_, "Room", 815);
        QCOMPARE(local_->Problem(), std::string());
        QCOMPARE(local_->JoinAsReader(server_), std::string());
        qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString((local_->Dir() / "config").string()));

        page_ = std::make_unique<TReportFrame>();
        target_ = std::make_unique<PageTarget>();
        target_->page = page_.get();
        link_ = std::make_unique<TQtUiLink>(*target_);
        page_->SetConfig(&local_->Bundle());
        page_->RefreshChannels();
        thread_ = std::make_unique<TReportThr>(local_->Bundle(), *link_);
        QTRY_COMPARE(page_->ReportThread(), thread_.get());
        source_ = std::make_unique<TReportSource>(local_->Bundle(), *link_);
        source_->SetLocalThread(thread_.get());
        page_->SetReportSource(source_.get());
        page_->resize(900, 560);
        page_->show();
        QVERIFY(QTest::qWaitForWindowExposed(page_.get()));
    }
    void cleanup() {
        // As at shut-down: the page lets go, then the site's thread and copy, then the local thread.
        page_->Detach();
        source_.reset();
        link_->Close();
        thread_.reset();
        link_.reset();
        page_.reset();
        target_.reset();
        local_.reset();
        remote_.reset();
        PgTestServer& server = PgTestServer::Instance();
        if (server.Started()) server.Restart();
    }

    // Switches to the site and makes its group's table of the day.
    void SiteTable() {
        QTRY_COMPARE(Box()->count(), 2);
        Choose(1);
        QTRY_VERIFY(page_->ReportThread() && page_->ReportThread() != thread_.get());
        QTRY_VERIFY(!page_->SourceBusy());
        TMainDBParamsV4* site = source_->BundleOf(page_->ReportThread());
        QVERIFY(site);
        page_->Groups()->SelectGroup(site->Groups().FindByName("Cellar"), false);
        const auto qt = [](TDateTime t) {
            const DateTimeParts p = DecodeDateTime(t);
            return QDateTime(QDate(p.date.year, p.date.month, p.date.day),
                             QTime(p.time.hour, p.time.minute, p.time.second));
        };
        page_->SetTableBeginDate(qt(t0_));
        page_->SetTableEndDate(qt(t0_ + 1));
        page_->ShowPages()->setCurrentIndex(TReportFrame::TableTab);
        page_->RefreshClick();
        QTRY_COMPARE(page_->TableModel()->rowCount(), kRows);
        QTRY_VERIFY(page_->Table()->isVisible());
    }

    void switchesBetweenThisPcAndASite() {
        QVERIFY(Box()->isVisible());
        QTRY_COMPARE(Box()->count(), 2);
        QCOMPARE(Box()->itemText(0), QStringLiteral("This PC"));
        QCOMPARE(Box()->itemText(1), QStringLiteral("Plant B"));
        QCOMPARE(GroupNames(*page_), QStringList{"Room"});

        SiteTable();
        if (QTest::currentTestFailed()) return;
        QCOMPARE(Box()->currentIndex(), 1);
        QCOMPARE(GroupNames(*page_), QStringList{"Cellar"});
        QCOMPARE(ChannelNames(*page_), (QStringList{"Cellar 1", "Cellar 2", "Cellar 3"}));
        QVERIFY(!PanelText()->isVisible());
        QCOMPARE(page_->TableModel()->headerData(1, Qt::Horizontal).toString(),
                 QStringLiteral("Cellar 1 [°C]"));

        // Back on this PC: the local thread and configuration, the site's result gone with it.
        Choose(0);
        QTRY_COMPARE(page_->ReportThread(), thread_.get());
        QTRY_VERIFY(!page_->SourceBusy());
        QCOMPARE(GroupNames(*page_), QStringList{"Room"});
        QCOMPARE(page_->TableModel()->rowCount(), 0);
        QCOMPARE(source_->BundleOf(thread_.get()), nullptr);
    }

    void aLostServerIsTheErrorStateAndOneAlarm() {
        SiteTable();
        if (QTest::currentTestFailed()) return;
        QVERIFY(PgTestServer::Instance().Stop());
        testutil::LogCapture log;

        // The site's next report: the records stop coming.
        page_->RefreshClick();
        QTRY_VERIFY(PanelText()->isVisible() &&
                    PanelText()->text().startsWith("The central archive could not"));
        QVERIFY(!page_->Table()->isVisible());
        QTRY_COMPARE(log.Alarms(), 1);
        QVERIFY(!page_->findChild<QPushButton*>("PrintRepBtn")->isEnabled());

        // The site chosen again: this PC's reports instead, the reason said.
        Choose(1);
        QTRY_VERIFY(!page_->SourceBusy());
        QTRY_VERIFY(PanelText()->text().startsWith(QStringLiteral("The central archive cannot be read: ")));
        QVERIFY(PanelText()->isVisible());
        QCOMPARE(Box()->currentIndex(), 0);
        QCOMPARE(page_->ReportThread(), thread_.get());
        QCOMPARE(GroupNames(*page_), QStringList{"Room"});
        QCOMPARE(log.Alarms(), 2);
        QVERIFY(log.AlarmTexts().back().find("Plant B") != std::string::npos);
        // The window answers: the choice of a channel works at once.
        page_->ChoicePages()->setCurrentIndex(TReportFrame::ChannelsTab);
        QCOMPARE(page_->ChoicePages()->currentIndex(), int(TReportFrame::ChannelsTab));
        QCOMPARE(ChannelNames(*page_), (QStringList{"Room 1", "Room 2", "Room 3"}));
    }
};

QTEST_MAIN(ReportSourceTest)
#include "ReportSourceTest.moc"
