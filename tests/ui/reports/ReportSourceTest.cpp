// The reports page reading from a site of the central archive: a throwaway PostgreSQL server
// holds what another data directory forwarded; this PC has joined as a reader. The page lists the
// site, shows its groups and channels and makes its table; back on "This PC" it shows the local
// ones; a server that is gone is the page's error state with one alarm entry, and the window
// goes on working.

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QTreeView>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/ReportSource.h"
#include "archive/ArchiveForward.h"
#include "archive/ArchiveJoin.h"
#include "archive/ArchiveSchema.h"
#include "common/LogCapture.h"
#include "common/PgTestServer.h"
#include "common/TestFiles.h"
#include "core/DateTime.h"
#include "model/Bundle.h"
#include "model/TypeCatalog.h"
#include "reports/ReportThr.h"
#include "storage/MeasFile.h"
#include "storage/MeasRec.h"
#include "storage/Sqlite.h"
#include "ui/groups/GroupTreeFr.h"
#include "ui/groups/InUnitListViewFr.h"
#include "ui/link/QtUiLink.h"
#include "ui/reports/ReportFrame.h"
#include "ui/reports/ReportTableModel.h"

using namespace quillo;
using testutil::PgTestServer;

namespace {

constexpr int kLoggerType = 0x7A;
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

// A data directory with one logger of three channels named after prefix, in a group.
struct DataDir {
    std::unique_ptr<testutil::TempDir> dir;
    std::unique_ptr<TMainDBParamsV4> bundle;
    std::vector<TInUnitV4*> channels;
    TGroup* group = nullptr;

    DataDir(const TTypeListV4& types, const std::string& prefix, const std::string& groupName, int serial) {
        dir = std::make_unique<testutil::TempDir>("quillo-ui-repsource-");
        bundle = std::make_unique<TMainDBParamsV4>(types, dir->path().string() + "/", false);
        if (bundle->OpenOrCreate() != TMainDBParamsV4::OpenResult::Created) qFatal("no main.mdb");
        TUnitV4& device = bundle->Units().AddFromTypeWord((3 << 8) | kLoggerType, 1);
        device.SetSerialNumber(serial);
        for (TInUnitV4* channel : device.Inputs()) {
            channels.push_back(channel);
            channel->SetName(prefix + " " + std::to_string(channels.size()));
            channel->SetUnit("°C");
        }
        if (bundle->Units().StoreAll() != 0) qFatal("units not stored");
        group = &bundle->Groups().CreateGroup(groupName);
        for (TInUnitV4* channel : channels) group->AddMember(*channel);
        if (group->Store() != 0) qFatal("group not stored");
    }
    // kRows one-minute records from t0 in the month file.
    void StoreRecords(TDateTime t0) {
        std::string error;
        const std::filesystem::path file = dir->path() / MonthFileName(t0);
        QVERIFY2(CreateMeasureFile(file, error) >= 0, error.c_str());
        auto db = OpenSqlite(file, SqliteOpen::ReadWrite, error);
        QVERIFY2(db != nullptr, error.c_str());
        SqliteStmt insert = PrepareStmt(db->getHandle(), kMeasureInsertSql, error);
        QVERIFY2(insert != nullptr, error.c_str());
        for (int i = 0; i < kRows; ++i) {
            TDBMeasRec rec;
            rec.MeasDate = t0 + i / 1440.0;
            rec.IDDev = static_cast<std::int16_t>(channels[0]->IDLogDev() >> 16);
            rec.IDCh = 0x7;
            const std::vector<std::int16_t> words{static_cast<std::int16_t>(200 + i),
                                                  static_cast<std::int16_t>(i), 5};
            QVERIFY(SetMeasData(rec, words, 0x1));
            BindMeasureRow(insert.get(), rec);
            QCOMPARE(sqlite3_step(insert.get()), SQLITE_DONE);
            sqlite3_reset(insert.get());
        }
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
    std::unique_ptr<DataDir> remote_, local_;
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
        {
            archive::PgConnection admin(server_);
            QCOMPARE(archive::SetupArchive(admin, {}), std::string());
        }
        // Another site: its records and configuration forwarded.
        remote_ = std::make_unique<DataDir>(*types_, "Cellar", "Cellar", 4711);
        remote_->StoreRecords(t0_);
        QCOMPARE(archive::JoinArchive(remote_->bundle->Params(), server_, "Plant B").error, std::string());
        std::string error;
        std::optional<archive::PgConnection> conn = archive::ConnectJoined(*remote_->bundle, error);
        QVERIFY2(conn, error.c_str());
        QCOMPARE(archive::ForwardArchive(*remote_->bundle, *conn).error, std::string());
        // This PC only reads.
        local_ = std::make_unique<DataDir>(*types_, "Room", "Room", 815);
        QCOMPARE(archive::JoinArchiveAsReader(local_->bundle->Params(), server_), std::string());
        qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString((local_->dir->path() / "config").string()));

        page_ = std::make_unique<TReportFrame>();
        target_ = std::make_unique<PageTarget>();
        target_->page = page_.get();
        link_ = std::make_unique<TQtUiLink>(*target_);
        page_->SetConfig(local_->bundle.get());
        page_->RefreshChannels();
        thread_ = std::make_unique<TReportThr>(*local_->bundle, *link_);
        QTRY_COMPARE(page_->ReportThread(), thread_.get());
        source_ = std::make_unique<TReportSource>(*local_->bundle, *link_);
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

    void switchesBetweenThisPcAndASite() {
        QVERIFY(Box()->isVisible());
        QTRY_COMPARE(Box()->count(), 2);
        QCOMPARE(Box()->itemText(0), QStringLiteral("This PC"));
        QCOMPARE(Box()->itemText(1), QStringLiteral("Plant B"));
        QCOMPARE(GroupNames(*page_), QStringList{"Room"});

        Choose(1);
        QTRY_VERIFY(page_->ReportThread() && page_->ReportThread() != thread_.get());
        QTRY_VERIFY(Box()->isEnabled());
        QCOMPARE(Box()->currentIndex(), 1);
        QCOMPARE(GroupNames(*page_), QStringList{"Cellar"});
        QCOMPARE(ChannelNames(*page_), (QStringList{"Cellar 1", "Cellar 2", "Cellar 3"}));
        QVERIFY(!PanelText()->isVisible());

        // The site's table, from the server.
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
        QCOMPARE(page_->TableModel()->headerData(1, Qt::Horizontal).toString(),
                 QStringLiteral("Cellar 1 [°C]"));

        // Back on this PC: the local thread and configuration, the site's result gone with it.
        Choose(0);
        QTRY_COMPARE(page_->ReportThread(), thread_.get());
        QTRY_VERIFY(Box()->isEnabled());
        QCOMPARE(GroupNames(*page_), QStringList{"Room"});
        QCOMPARE(page_->TableModel()->rowCount(), 0);
        QCOMPARE(source_->BundleOf(thread_.get()), nullptr);
    }

    void aLostServerIsTheErrorStateAndOneAlarm() {
        QTRY_COMPARE(Box()->count(), 2);
        QTRY_VERIFY(Box()->isEnabled());
        QVERIFY(PgTestServer::Instance().Stop());
        testutil::LogCapture log;
        Choose(1);
        QTRY_VERIFY(Box()->isEnabled());
        QTRY_VERIFY(PanelText()->isVisible());
        QVERIFY2(PanelText()->text().startsWith(QStringLiteral("The central archive cannot be read: ")),
                 qPrintable(PanelText()->text()));
        QCOMPARE(Box()->currentIndex(), 0);
        QCOMPARE(page_->ReportThread(), thread_.get());
        QCOMPARE(GroupNames(*page_), QStringList{"Room"});
        QCOMPARE(log.Alarms(), 1);
        QVERIFY(log.AlarmTexts().front().find("Plant B") != std::string::npos);
        // The window answers: the choice of a channel works at once.
        page_->ChoicePages()->setCurrentIndex(TReportFrame::ChannelsTab);
        QCOMPARE(page_->ChoicePages()->currentIndex(), int(TReportFrame::ChannelsTab));
        QCOMPARE(ChannelNames(*page_), (QStringList{"Room 1", "Room 2", "Room 3"}));
    }
};

QTEST_MAIN(ReportSourceTest)
#include "ReportSourceTest.moc"
