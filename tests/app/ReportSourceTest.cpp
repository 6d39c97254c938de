// The report source against a throwaway PostgreSQL server: the sites listed, a site's report thread
// bound through the UI link over the site's configuration and making its table from the server,
// this PC's thread bound again on the way back, and a site that cannot be had (unknown, or the
// server gone) is one alarm entry with the reason and this PC's thread bound.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/ReportSource.h"
#include "common/ArchiveSite.h"
#include "common/LogCapture.h"
#include "common/PgTestServer.h"
#include "common/TestWait.h"
#include "core/DateTime.h"
#include "model/TypeCatalog.h"
#include "reports/ReportThr.h"

using namespace quillo;
using testutil::ArchiveSite;
using testutil::PgTestServer;
using testutil::WaitUntil;

namespace {

constexpr int kRows = 7;

class ReportSourceTest : public ::testing::Test {
protected:
    void SetUp() override {
        PgTestServer& server = PgTestServer::Instance();
        if (server.Missing()) GTEST_SKIP() << server.Problem();
        ASSERT_TRUE(server.Started()) << server.Problem();
        server_ = server.NewDatabase("app_report_source");
        ASSERT_FALSE(server_.empty());
        types_ = TTypeListV4::BuildTypes();
        remote_ = std::make_unique<ArchiveSite>(*types_, "Cellar", 4711);
        ASSERT_EQ(remote_->Problem(), "");
        ASSERT_EQ(remote_->StoreRecords(t0_, kRows), "");
        ASSERT_EQ(remote_->SetUpJoinAndForward(server_, "Plant B"), "");
        local_ = std::make_unique<ArchiveSite>(*types_, "Room", 815);
        ASSERT_EQ(local_->Problem(), "");
        ASSERT_EQ(local_->JoinAsReader(server_), "");
        thread_ = std::make_unique<TReportThr>(local_->Bundle(), ui_);
        source_ = std::make_unique<TReportSource>(local_->Bundle(), ui_);
        source_->SetLocalThread(thread_.get());
    }
    void TearDown() override {
        source_.reset();
        thread_.reset();
        if (PgTestServer::Instance().Started()) PgTestServer::Instance().Restart();
    }
    // The last thread bound through the link.
    const void* Bound() const {
        const void* bound = nullptr;
        for (const auto& m : ui_.Messages())
            if (m.name == "BindReportThread") bound = m.object;
        return bound;
    }
    // Waits until the source has done what it was asked.
    TReportSource::TState Done() const {
        EXPECT_TRUE(WaitUntil([&] { return !source_->State().busy; }));
        return source_->State();
    }

    std::string server_;
    const TDateTime t0_ = EncodeDateTime(2025, 3, 4, 9, 30, 0);
    std::unique_ptr<TTypeListV4> types_;
    std::unique_ptr<ArchiveSite> remote_, local_;
    TRecordingUiLink ui_;
    std::unique_ptr<TReportThr> thread_;
    std::unique_ptr<TReportSource> source_;
};

TEST_F(ReportSourceTest, ASiteIsBoundOverItsConfigurationAndThisPcAgainAfterIt) {
    EXPECT_TRUE(source_->ServerSet());
    source_->RequestSites();
    TReportSource::TState state = Done();
    ASSERT_EQ(state.sites.size(), 1u);
    EXPECT_EQ(state.sites[0].name, "Plant B");
    EXPECT_EQ(state.error, "");

    source_->Choose("Plant B");
    state = Done();
    EXPECT_EQ(state.site, "Plant B");
    EXPECT_EQ(state.error, "");
    auto* site = static_cast<TReportThr*>(const_cast<void*>(Bound()));
    ASSERT_NE(site, nullptr);
    ASSERT_NE(site, thread_.get());
    TMainDBParamsV4* bundle = source_->BundleOf(site);
    ASSERT_NE(bundle, nullptr);
    EXPECT_EQ(source_->BundleOf(thread_.get()), nullptr);
    TGroup* group = bundle->Groups().FindByName("Cellar");
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(bundle->Groups().FindByName("Room"), nullptr);

    // Its table comes from the server, through the link.
    const std::size_t ready = ui_.Count("ReportProgress");
    site->SetTablePeriod(t0_, t0_ + 1);
    site->SetPendingTableKind(kReportGroup);
    site->SetPendingGroup(group);
    site->RequestTable();
    // The job's rows are known before the thread has told the link its columns.
    ASSERT_TRUE(WaitUntil([&] { return site->TableJob().rows == kRows && ui_.TableTitles().size() > 1; }));
    EXPECT_GT(ui_.Count("ReportProgress"), ready);
    EXPECT_EQ(ui_.TableTitles().at(1), "Cellar 1 [°C]");

    source_->Choose("");
    state = Done();
    EXPECT_EQ(state.site, "");
    EXPECT_EQ(Bound(), thread_.get());
    EXPECT_EQ(source_->BundleOf(site), nullptr);
}

TEST_F(ReportSourceTest, ASiteThatCannotBeHadIsOneAlarmAndThisPc) {
    struct Case {
        const char* name;
        const char* site;
        bool stopServer;
        const char* reason;
    };
    const Case cases[] = {
        {"unknown site", "Nowhere", false, "The archive has no site named \"Nowhere\"."},
        {"server gone", "Plant B", true, "Cannot reach the archive server"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // On the site first, so that the failure also has a site's thread to retire.
        source_->Choose("Plant B");
        ASSERT_EQ(Done().site, "Plant B");
        if (c.stopServer) {
            ASSERT_TRUE(PgTestServer::Instance().Stop());
        }
        testutil::LogCapture log;
        source_->Choose(c.site);
        const TReportSource::TState state = Done();
        EXPECT_EQ(state.site, "");
        EXPECT_NE(state.error.find(c.reason), std::string::npos) << state.error;
        EXPECT_EQ(Bound(), thread_.get());
        ASSERT_EQ(log.Alarms(), 1);
        EXPECT_NE(log.AlarmTexts()[0].find(c.reason), std::string::npos) << log.AlarmTexts()[0];
        // A listing against the lost server is one alarm however often it is asked for.
        source_->RequestSites();
        Done();
        source_->RequestSites();
        EXPECT_EQ(Done().error.empty(), !c.stopServer);
        EXPECT_EQ(log.Alarms(), c.stopServer ? 2 : 1);
    }
}

}  // namespace
