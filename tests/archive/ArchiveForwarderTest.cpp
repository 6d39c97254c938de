// The forwarder thread against a throwaway server of its own (this program stops and restarts it).

#include <gtest/gtest.h>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/MeasureLog.h"
#include "archive/ArchiveForwarder.h"
#include "archive/ArchiveJoin.h"
#include "archive/ArchiveSchema.h"
#include "common/PgTestServer.h"
#include "common/TestWait.h"
#include "core/DateTime.h"
#include "core/Log.h"
#include "model/Bundle.h"
#include "model/TypeCatalog.h"
#include "model/UiLink.h"
#include "storage/MeasFile.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using quillo::archive::ForwarderState;
using quillo::archive::PgConnection;
using quillo::archive::TArchiveForwarder;
using quillo::testutil::PgTestServer;
using quillo::testutil::WaitUntil;

namespace {

class StateLog : public quillo::archive::ForwarderListener {
public:
    void ForwarderStateChanged(const ForwarderState& state) override {
        std::lock_guard lock(mutex_);
        states_.push_back(state);
    }
    std::vector<ForwarderState> States() const {
        std::lock_guard lock(mutex_);
        return states_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<ForwarderState> states_;
};

// A data directory joined as site Plant to a fresh archive database, with logger 4711 as device 1.
class Forwarder : public ::testing::Test {
protected:
    void SetUp() override {
        PgTestServer& server = PgTestServer::Instance();
        if (server.Missing()) GTEST_SKIP() << server.Problem();
        ASSERT_TRUE(server.Started()) << server.Problem();
        const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        server_ = server.NewDatabase(PgTestServer::DatabaseFor("fwd_", name));
        ASSERT_FALSE(server_.empty());
        {
            PgConnection admin(server_);
            ASSERT_EQ(quillo::archive::SetupArchive(admin, {}), "");
        }
        types_ = quillo::TTypeListV4::BuildTypes();
        dir_ = fs::temp_directory_path() / ("quillo-forwarder-" + name);
        fs::remove_all(dir_);
        OpenBundle();
        ASSERT_EQ(bundle_->OpenOrCreate(), quillo::TMainDBParamsV4::OpenResult::Created);
        bundle_.reset();
        {
            SQLite::Database db((dir_ / "main.mdb").string(), SQLite::OPEN_READWRITE);
            db.exec(
                "INSERT INTO PhDevs (IDPhDev, IDType, Adr, DelFlag, SN, Name) VALUES (1, 1, 5, 0, 4711, "
                "'L1')");
        }
        OpenBundle();
        ASSERT_EQ(bundle_->OpenOrCreate(), quillo::TMainDBParamsV4::OpenResult::Opened);
        ASSERT_EQ(bundle_->LoadAll(), 0);
        ASSERT_EQ(quillo::archive::JoinArchive(bundle_->Params(), server_, "Plant").error, "");
        firstEntry_ = quillo::LogEntryCount();
    }
    void TearDown() override {
        forwarder_.reset();
        bundle_.reset();
        fs::remove_all(dir_);
    }
    void OpenBundle() {
        bundle_ = std::make_unique<quillo::TMainDBParamsV4>(*types_, dir_.string() + "/", false);
    }
    void Start(std::chrono::milliseconds period) {
        forwarder_ = std::make_unique<TArchiveForwarder>(*bundle_, states_, period);
    }
    // Records of device 1, one a minute from the given minute of 2026-11-02, as the writer stores them.
    void AddRecords(int first, int count) {
        SQLite::Database db((dir_ / "2026-11.mdb").string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        db.exec(quillo::kMeasureSchemaSql);
        SQLite::Statement insert(
            db, "INSERT INTO Measure (IDDev, IDCh, MeasDate, BinData) VALUES (1, 1, ?1, ?2)");
        for (int i = first; i < first + count; ++i) {
            const unsigned char data[4] = {static_cast<unsigned char>(i), 0, 1, 0};
            insert.reset();
            insert.bind(1, quillo::EncodeDateTime(2026, 11, 2, i / 60, i % 60, 0));
            insert.bind(2, data, sizeof data);
            insert.exec();
        }
    }
    std::string Server(const std::string& sql) {
        PgConnection conn(server_);
        const quillo::archive::PgResult r = conn.Exec(sql);
        if (!r.Ok() || r.Rows() != 1 || !r.Value(0, 0)) return "failed: " + r.Error();
        return *r.Value(0, 0);
    }
    // The forwarder's alarm entries since the test began: lost and back.
    std::pair<int, int> Entries() {
        int lost = 0, back = 0;
        for (const quillo::alarmRec& e : quillo::LogEntriesFrom(firstEntry_)) {
            lost += e.text.find("archive server is lost") != std::string::npos;
            back += e.text.find("archive server is back") != std::string::npos;
        }
        return {lost, back};
    }
    bool AllSent() {
        const ForwarderState s = forwarder_->State();
        return s.active && s.reachable && s.counted && s.waiting == 0;
    }

    std::string server_;
    fs::path dir_;
    std::unique_ptr<quillo::TTypeListV4> types_;
    std::unique_ptr<quillo::TMainDBParamsV4> bundle_;
    StateLog states_;
    std::unique_ptr<TArchiveForwarder> forwarder_;
    std::size_t firstEntry_ = 0;
};

TEST_F(Forwarder, WokenItSendsWhatWasWrittenSinceAndTakesUpTheSettings) {
    AddRecords(0, 3);
    Start(1h);
    ASSERT_TRUE(WaitUntil([&] { return AllSent() && Server("SELECT count(*) FROM records") == "3"; }));
    AddRecords(3, 2);
    ASSERT_EQ(bundle_->Params().Store("ArchiveSite", "Plant B"), 0);
    forwarder_->Wake();
    EXPECT_TRUE(WaitUntil([&] { return Server("SELECT count(*) FROM records") == "5"; }));
    EXPECT_TRUE(WaitUntil([&] { return Server("SELECT name FROM sites") == "Plant B"; }));
    EXPECT_EQ(Server("SELECT count(*) FROM loggers WHERE serial = 4711"), "1");

    // The server cleared on the settings page, or no site name (a PC that reads only): nothing
    // more is sent, and nothing is said about it; set again, the records go.
    int records = 5;
    for (const char* key : {"ArchiveServer", "ArchiveSite"}) {
        const std::string kept = *bundle_->Params().StoredText(key);
        ASSERT_EQ(bundle_->Params().Store(key, ""), 0);
        AddRecords(records, 1);
        const std::uint64_t rounds = forwarder_->Rounds();
        forwarder_->Wake();
        ASSERT_TRUE(WaitUntil([&] { return forwarder_->Rounds() > rounds; })) << key;
        EXPECT_EQ(forwarder_->State(), ForwarderState{}) << key;
        EXPECT_EQ(states_.States().back(), ForwarderState{}) << key;
        EXPECT_EQ(Server("SELECT count(*) FROM records"), std::to_string(records)) << key;
        ASSERT_EQ(bundle_->Params().Store(key, kept), 0);
        forwarder_->Wake();
        ++records;
        EXPECT_TRUE(WaitUntil([&] {
            return Server("SELECT count(*) FROM records") == std::to_string(records);
        })) << key;
    }

    // Another server set: the next round leaves the kept connection and sends everything there.
    const std::string other = PgTestServer::Instance().NewDatabase(
        "fwd_other_" + std::to_string(std::hash<std::string>{}(server_) % 100000));
    ASSERT_FALSE(other.empty());
    {
        PgConnection admin(other);
        ASSERT_EQ(quillo::archive::SetupArchive(admin, {}), "");
    }
    ASSERT_EQ(bundle_->Params().Store("ArchiveServer", other), 0);
    forwarder_->Wake();
    EXPECT_TRUE(WaitUntil([&] {
        PgConnection conn(other);
        const quillo::archive::PgResult r = conn.Exec("SELECT count(*) FROM records");
        return r.Ok() && r.Value(0, 0) == std::to_string(records);
    }));
    EXPECT_EQ(Entries(), std::make_pair(0, 0));
}

TEST_F(Forwarder, AServerDownAtStartGivesOneLostEntryAndOneBackEntry) {
    AddRecords(0, 4);
    PgTestServer& server = PgTestServer::Instance();
    ASSERT_TRUE(server.Stop());
    Start(50ms);
    // Several rounds meet the stopped server; one entry says so.
    const bool failed = WaitUntil([&] { return forwarder_->Rounds() >= 5; });
    const ForwarderState down = forwarder_->State();
    AddRecords(4, 2);
    ASSERT_TRUE(server.Restart());
    ASSERT_TRUE(failed);
    EXPECT_TRUE(down.active);
    EXPECT_FALSE(down.reachable);
    EXPECT_FALSE(down.counted);
    EXPECT_NE(down.error.find("Cannot reach the archive server"), std::string::npos) << down.error;
    ASSERT_TRUE(WaitUntil([&] { return AllSent() && Server("SELECT count(*) FROM records") == "6"; }));
    const std::uint64_t rounds = forwarder_->Rounds();
    ASSERT_TRUE(WaitUntil([&] { return forwarder_->Rounds() >= rounds + 3; }));
    EXPECT_EQ(Server("SELECT count(*) FROM records"), "6");
    EXPECT_EQ(Server("SELECT count(DISTINCT meas_time) FROM records"), "6");
    EXPECT_EQ(Entries(), std::make_pair(1, 1));
}

TEST_F(Forwarder, StopIsPromptInItsWaitAndInAStatementThatHangs) {
    Start(1h);
    ASSERT_TRUE(WaitUntil([&] { return AllSent(); }));
    // A statement that waits on a lock the test holds: only an interrupt ends it.
    PgConnection locker(server_);
    ASSERT_TRUE(locker.Exec("BEGIN").Ok());
    ASSERT_TRUE(locker.Exec("LOCK TABLE sites IN ACCESS EXCLUSIVE MODE").Ok());
    forwarder_->Wake();
    EXPECT_TRUE(WaitUntil([&] {
        return Server(
                   "SELECT count(*) FROM pg_stat_activity WHERE wait_event_type = 'Lock' AND query LIKE "
                   "'%sites%'") == "1";
    }));
    auto stopped = std::async(std::launch::async, [&] { forwarder_->StopAndWait(); });
    const bool prompt = stopped.wait_for(30s) == std::future_status::ready;
    locker.Exec("ROLLBACK");
    stopped.wait();
    EXPECT_TRUE(prompt);
    EXPECT_EQ(Entries(), std::make_pair(0, 0));

    // In its wait of an hour.
    forwarder_ = std::make_unique<TArchiveForwarder>(*bundle_, states_, 1h);
    ASSERT_TRUE(WaitUntil([&] { return forwarder_->Rounds() >= 1; }));
    auto idle = std::async(std::launch::async, [&] { forwarder_->StopAndWait(); });
    EXPECT_EQ(idle.wait_for(30s), std::future_status::ready);
}

// The measuring phase wakes its forwarder when the writer has committed records (a download's or
// an import's), long before the forwarder's own period comes round.
TEST_F(Forwarder, TheMeasuringPhaseWakesItAfterACommit) {
    quillo::TRecordingUiLink ui;
    quillo::TMeasureLog measure(*bundle_, ui, 5ms, 5ms, 1h);
    std::thread loop([&] { measure.MeasureLoop(); });
    const auto told = [&](std::int64_t waiting) {
        for (const auto& m : ui.Messages())
            if (m.name == "ArchiveStatus" && m.arg == waiting) return true;
        return false;
    };
    const bool firstRound = WaitUntil([&] { return told(0); });
    quillo::TDBMeasRec rec;
    rec.MeasDate = quillo::EncodeDateTime(2026, 11, 3, 8, 0, 0);
    rec.IDDev = 1;
    rec.IDCh = 1;
    ASSERT_TRUE(quillo::SetMeasData(rec, {215}, 1));
    std::uint64_t seq = 0;
    const int queued = measure.CommThread().Writer().EnqueueAndWake(rec, &seq);
    const bool stored = measure.CommThread().Writer().WaitStored(seq, seq);
    const bool sent = WaitUntil([&] { return Server("SELECT count(*) FROM records") == "1"; });
    EXPECT_EQ(measure.ConfirmClose(), 0);
    loop.join();
    EXPECT_TRUE(firstRound);
    EXPECT_EQ(queued, 0);
    EXPECT_TRUE(stored);
    EXPECT_TRUE(sent);
    EXPECT_EQ(Entries(), std::make_pair(0, 0));
}

// The status bar's line for each state.
TEST(ForwarderStatusText, EachStateHasItsLine) {
    struct Case {
        ForwarderState state;
        const char* text;
    };
    const Case cases[] = {
        {{}, ""},
        {{.active = true, .reachable = true, .counted = true, .waiting = 0, .error = {}},
         "Archive: all records sent"},
        {{.active = true, .reachable = true, .counted = true, .waiting = 1, .error = {}},
         "Archive: 1 record waiting"},
        {{.active = true, .reachable = true, .counted = true, .waiting = 5200, .error = {}},
         "Archive: 5200 records waiting"},
        {{.active = true, .reachable = false, .counted = true, .waiting = 12, .error = "refused"},
         "Archive server unreachable: 12 records waiting"},
        {{.active = true, .reachable = false, .counted = false, .waiting = 0, .error = "refused"},
         "Archive server unreachable: new records wait here"},
    };
    for (const Case& c : cases) EXPECT_EQ(quillo::ArchiveStatusText(c.state), c.text);
}

TEST(ForwarderConnInfo, TimeoutsAreAddedWhereTheServerTextNamesNone) {
    struct Case {
        const char* given;
        const char* want;
    };
    const std::string all =
        "connect_timeout=5 keepalives_idle=10 keepalives_interval=5 keepalives_count=2 "
        "tcp_user_timeout=20000";
    const std::string query =
        "connect_timeout=5&keepalives_idle=10&keepalives_interval=5&keepalives_count=2&tcp_user_timeout="
        "20000";
    const Case cases[] = {
        {"host=db dbname=a", "host=db dbname=a "},
        {"service=quillo", "service=quillo "},
        {"postgresql://site@db/archive", "postgresql://site@db/archive?"},
        {"postgresql://db/archive?sslmode=verify-full", "postgresql://db/archive?sslmode=verify-full&"},
    };
    for (const Case& c : cases) {
        const bool uri = std::string(c.given).starts_with("postgresql");
        EXPECT_EQ(quillo::archive::WithTimeouts(c.given), c.want + (uri ? query : all)) << c.given;
    }
    // The user's own values stay as they are.
    EXPECT_EQ(
        quillo::archive::WithTimeouts("host=db connect_timeout=30 keepalives_idle=60 keepalives_interval=5 "
                                      "keepalives_count=2 tcp_user_timeout=0"),
        "host=db connect_timeout=30 keepalives_idle=60 keepalives_interval=5 keepalives_count=2 "
        "tcp_user_timeout=0");
}

}  // namespace
