// The alarm engine over a real main.mdb: status sequences of current values and stored records
// → episodes, their actions (event-log entries, a command with its arguments and environment, an
// e-mail through a sendmail found in PATH), and the engine fed by the port control over a
// simulated line (a hanging command while the polling goes on, a download made twice).

#include <SQLiteCpp/Database.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "SimServer.h"
#include "app/AlarmWatch.h"
#include "app/MeasureLog.h"
#include "common/LogCapture.h"
#include "common/SimLineStart.h"
#include "common/TestFiles.h"
#include "common/TestWait.h"
#include "core/DateTime.h"
#include "core/Identifiers.h"
#include "model/Bundle.h"
#include "model/TypeCatalog.h"
#include "model/UiLink.h"
#include "storage/DBwriteMan.h"

namespace quillo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testutil::LogCapture;
using testutil::WaitUntil;

const TDateTime kBase = EncodeDateTime(2026, 1, 10, 22, 0, 0);
TDateTime At(double minute) {
    return kBase + minute / 1440.0;
}

std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteScript(const fs::path& path, const std::string& text) {
    std::ofstream(path) << text;
    fs::permissions(path, fs::perms::owner_all);
}

class AlarmWatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        types_ = TTypeListV4::BuildTypes();
        bundle_ = std::make_unique<TMainDBParamsV4>(*types_, dir_.path().string() + "/", false);
        ASSERT_NE(bundle_->OpenOrCreate(), TMainDBParamsV4::OpenResult::Failed);
        ASSERT_EQ(bundle_->LoadAll(), 0);
        device_ = &bundle_->Units().AddFromTypeWord(MakeTypeWord(0x7A, 2), 1);
        device_->SetName("Cold store");
        channel_ = device_->AllInputs()[0].get();
        channel_->SetName("Freezer");
        channel_->SetRange(0, 10);
        channel_->SetDecimalDivisor(10);
        ASSERT_EQ(device_->Store(), 0);
    }
    // Stores a definition and attaches it to the statuses of the first channel.
    TalarmDef Define(TalarmDef def, std::initializer_list<std::int32_t> statuses) {
        EXPECT_EQ(bundle_->Database().InsertAlarmDef(def), 0) << bundle_->Database().LastError();
        bundle_->AlarmDefs().Add(def);
        for (std::int32_t s : statuses) channel_->Alarms().AddAlarm(s, def.ID);
        return def;
    }
    // A record of the first channel: raw tenths, flag word A when flags is not 0.
    TDBMeasRec Record(TDateTime time, std::int16_t raw, std::uint16_t flags = 0) const {
        TDBMeasRec rec;
        rec.MeasDate = time;
        rec.IDDev = static_cast<std::int16_t>(device_->IDPhDev());
        rec.IDCh = static_cast<std::uint16_t>(channel_->ChannelBit() | (flags ? 0x100 : 0));
        std::vector<std::int16_t> words{raw};
        if (flags) words.push_back(static_cast<std::int16_t>(flags));
        EXPECT_TRUE(SetMeasData(rec, words, 1));  // one decimal place
        return rec;
    }
    void Live(TAlarmWatch& watch, std::int32_t status, double value, TDateTime time) {
        channel_->State().SetReading({value, status, time});
        watch.ChannelRead(*channel_);
    }
    std::vector<TalarmEpisode> Episodes() {
        std::vector<TalarmEpisode> out;
        EXPECT_EQ(bundle_->Database().LoadAlarmEpisodes({}, out), 0);
        std::sort(out.begin(), out.end(),
                  [](const TalarmEpisode& a, const TalarmEpisode& b) { return a.Opened < b.Opened; });
        return out;
    }

    testutil::TempDir dir_{"alarmwatch-"};
    std::unique_ptr<TTypeListV4> types_;
    std::unique_ptr<TMainDBParamsV4> bundle_;
    TUnitV4* device_ = nullptr;
    TInUnitV4* channel_ = nullptr;
};

// One step: 'L' a current reading of status arg, 'R' a stored record of raw tenths arg, 'F' a
// record in range with flag word A arg, 'B' the end of the writer's commit (records fed so far go
// together), 'X' the program restarted (a new engine over the same main.mdb).
struct Step {
    char kind;
    int arg;
    double minute;
};
struct Want {
    std::int32_t status;
    double opened, closed;  // minutes; closed -1 while active; kNow: the clock's time
};
constexpr double kNow = -2;
struct SequenceCase {
    const char* name;
    std::vector<Step> steps;
    std::vector<Want> episodes;
    int entries;  // alarm entries in the event log (one definition: one per opening and closing)
};

TEST_F(AlarmWatchTest, StatusSequencesMakeEpisodes) {
    const SequenceCase cases[] = {
        {"enter, stay, leave",
         {{'L', 0, 0}, {'L', -4, 1}, {'L', -4, 2}, {'L', -4, 3}, {'L', 0, 4}},
         {{-4, 1, 4}},
         2},
        {"flap across a reading",
         {{'L', -4, 1}, {'L', 0, 2}, {'L', -4, 3}, {'L', 0, 4}},
         {{-4, 1, 2}, {-4, 3, 4}},
         4},
        {"two statuses in turn", {{'L', -4, 1}, {'L', -3, 2}, {'L', 0, 3}}, {{-4, 1, 2}, {-3, 2, 3}}, 4},
        // A silent logger's channels keep their last reading's time: the engine takes the clock's.
        {"no reply, then answers", {{'L', -1, 1}, {'L', -1, 2}, {'L', 0, 3}}, {{-1, kNow, 3}}, 2},
        {"a status without alarms", {{'L', 128, 1}, {'L', 0, 2}}, {}, 0},
        {"restart keeps the active episode",
         {{'L', -4, 1}, {'X', 0, 0}, {'L', -4, 2}, {'L', -4, 3}},
         {{-4, 1, -1}},
         1},
        {"a night above range downloaded in the morning",
         {{'R', 50, 0}, {'R', 200, 10}, {'R', 210, 20}, {'R', 220, 30}, {'R', 230, 40}, {'R', 50, 50}},
         {{-4, 10, 50}},
         2},
        {"records out of order in one commit",
         {{'R', 50, 30}, {'R', 200, 10}, {'R', 50, 20}},
         {{-4, 10, 20}},
         2},
        {"a flag in the records", {{'F', 0x0001, 5}, {'F', 0x0101, 6}, {'R', 50, 7}}, {{64, 5, 6}}, 2},
        {"gaps in the records: an episode goes on into the next download",
         {{'R', 200, 10}, {'R', 200, 20}, {'B', 0, 0}, {'R', 200, 60}, {'R', 50, 70}},
         {{-4, 10, 70}},
         2},
        {"gaps in the records: in range between two downloads",
         {{'R', 200, 10}, {'R', 50, 20}, {'B', 0, 0}, {'R', 200, 60}},
         {{-4, 10, 20}, {-4, 60, -1}},
         3},
        {"the same records again raise nothing",
         {{'R', 200, 10}, {'R', 50, 20}, {'B', 0, 0}, {'R', 200, 10}, {'R', 50, 20}},
         {{-4, 10, 20}},
         2},
        {"records join the episode the current values opened",
         {{'L', -4, 12}, {'R', 50, 0}, {'R', 200, 10}, {'R', 200, 20}, {'R', 50, 30}},
         {{-4, 10, 30}},
         2},
        {"an old file's records do not move today's episode",
         {{'L', -4, 300}, {'R', 50, 0}, {'R', 200, 10}, {'R', 200, 20}},
         {{-4, 10, 20}, {-4, 300, -1}},
         3},
        {"past episodes from records leave the current one active",
         {{'L', -4, 300}, {'R', 200, 10}, {'R', 50, 20}, {'R', 200, 30}},
         {{-4, 10, 20}, {-4, 30, 30}, {-4, 300, -1}},
         5},
        {"records inside an episode the current values closed",
         {{'L', -4, 10}, {'L', 0, 20}, {'R', 200, 11}, {'R', 200, 15}, {'R', 50, 25}},
         {{-4, 10, 20}},
         2},
        {"records do not close what the current values still show",
         {{'L', -4, 10}, {'L', -4, 40}, {'R', 200, 10}, {'R', 50, 30}},
         {{-4, 10, -1}},
         1},
    };
    Define({0, "Too warm", false, {}, {}}, {-1, -3, -4, 64});
    for (const SequenceCase& c : cases) {
        SCOPED_TRACE(c.name);
        {
            // Each case on a main.mdb without episodes and with the channel not yet seen.
            SQLite::Database raw(bundle_->MainDBPath(), SQLite::OPEN_READWRITE);
            raw.exec("DELETE FROM AlarmEpisodes");
        }
        LogCapture log;
        auto watch = std::make_unique<TAlarmWatch>(*bundle_);
        std::vector<TDBMeasRec> batch;
        auto commit = [&] {
            if (!batch.empty()) watch->RecordsStored(batch);
            batch.clear();
        };
        for (const Step& s : c.steps) {
            switch (s.kind) {
                case 'L':
                    commit();
                    Live(*watch, s.arg, s.arg == -4 ? 20 : s.arg == -3 ? -5 : 5, At(s.minute));
                    break;
                case 'R':
                    batch.push_back(Record(At(s.minute), static_cast<std::int16_t>(s.arg)));
                    break;
                case 'F':
                    batch.push_back(Record(At(s.minute), 50, static_cast<std::uint16_t>(s.arg)));
                    break;
                case 'B':
                    commit();
                    break;
                case 'X':
                    commit();
                    watch.reset();
                    watch = std::make_unique<TAlarmWatch>(*bundle_);
                    break;
            }
        }
        commit();
        watch->Finish();
        const auto episodes = Episodes();
        ASSERT_EQ(episodes.size(), c.episodes.size());
        for (std::size_t i = 0; i < episodes.size(); ++i) {
            EXPECT_EQ(episodes[i].ChannelID, channel_->IDLogDev());
            EXPECT_EQ(episodes[i].Status, c.episodes[i].status) << i;
            if (c.episodes[i].opened == kNow) {
                EXPECT_NEAR(episodes[i].Opened, Now(), 1.0 / 1440) << i;
            } else {
                EXPECT_NEAR(episodes[i].Opened, At(c.episodes[i].opened), 1e-7) << i;
            }
            if (c.episodes[i].closed < 0) {
                EXPECT_TRUE(episodes[i].Active()) << i;
            } else if (c.episodes[i].opened != kNow) {
                EXPECT_NEAR(episodes[i].Closed, At(c.episodes[i].closed), 1e-7) << i;
            }
        }
        EXPECT_EQ(log.Alarms(), c.entries);
    }
}

// The event-log entries name the alarm, the logger, the channel, the status and the value.
TEST_F(AlarmWatchTest, EntriesSayWhatHappened) {
    Define({0, "Too warm", false, {}, {}}, {-4});
    LogCapture log;
    TAlarmWatch watch(*bundle_);
    Live(watch, -4, 20, At(1));
    Live(watch, 0, 5, At(2));
    watch.Finish();
    EXPECT_EQ(
        log.AlarmTexts(),
        (std::vector<std::string>{
            "Alarm \"Too warm\" raised: logger Cold store, channel Freezer, above range, value 20.0.",
            "Alarm \"Too warm\" cleared: logger Cold store, channel Freezer, above range, value 5.0."}));
}

// The command gets its arguments exactly as given (spaces, quotes, shell characters, a line break)
// and the facts in its environment; a failing or missing program is an entry, never a crash.
TEST_F(AlarmWatchTest, CommandGetsItsArgumentsAndTheFacts) {
    const fs::path script = dir_.path() / "record facts.sh";
    const fs::path out = dir_.path() / "out";
    WriteScript(script,
                "#!/bin/sh\n"
                "dir=\"$1\"; shift\n"
                "n=$QUILLO_ALARM_STATE\n"
                "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$dir/$n.args\"\n"
                "for v in NAME SITE LOGGER CHANNEL STATUS VALUE TIME STATE; do\n"
                "  eval \"printf '%s=%s\\n' $v \\\"\\$QUILLO_ALARM_$v\\\"\"\n"
                "done > \"$dir/$n.env\"\n");
    fs::create_directory(out);
    const std::vector<std::string> args = {"a b", "$(touch x) `id`; | & > < * ?", "'single' \"double\" \\",
                                           "line\nnext", ""};
    std::vector<std::string> command = {script.string(), out.string()};
    command.insert(command.end(), args.begin(), args.end());
    Define({0, "Warm; 'really'", false, command, {}}, {-4});
    Define({0, "Broken", false, {"/bin/sh", "-c", "exit 3"}, {}}, {-4});
    Define({0, "Missing", false, {(dir_.path() / "no such program").string()}, {}}, {-4});
    ASSERT_EQ(bundle_->Database().SetParamValue("ArchiveSite", "North site"), 0);
    ASSERT_EQ(bundle_->Params().Load(), 0);
    LogCapture log;
    {
        TAlarmWatch watch(*bundle_);
        Live(watch, -4, 20, EncodeDateTime(2026, 1, 10, 23, 5, 9));
        Live(watch, 0, 5, EncodeDateTime(2026, 1, 10, 23, 45, 0));
    }  // the engine's end waits for the actions
    for (const char* part : {"raised.args", "cleared.args"}) {
        const std::string text = ReadAll(out / part);
        std::vector<std::string> words;
        std::size_t start = 0;
        for (std::size_t z = text.find('\0'); z != std::string::npos; z = text.find('\0', start)) {
            words.push_back(text.substr(start, z - start));
            start = z + 1;
        }
        EXPECT_EQ(words, args) << part;
    }
    const std::string raised = ReadAll(out / "raised.env"), cleared = ReadAll(out / "cleared.env");
    EXPECT_EQ(raised,
              "NAME=Warm; 'really'\nSITE=North site\nLOGGER=Cold store\nCHANNEL=Freezer\nSTATUS=above\n"
              "VALUE=20.0\nTIME=2026-01-10T23:05:09\nSTATE=raised\n");
    EXPECT_EQ(cleared,
              "NAME=Warm; 'really'\nSITE=North site\nLOGGER=Cold store\nCHANNEL=Freezer\nSTATUS=above\n"
              "VALUE=5.0\nTIME=2026-01-10T23:45:00\nSTATE=cleared\n");
    EXPECT_FALSE(fs::exists(dir_.path() / "x"));
    EXPECT_EQ(log.Count("Alarm \"Broken\": the command /bin/sh ended with exit status 3."), 2);
    EXPECT_EQ(log.Count("Alarm \"Missing\": the command " + (dir_.path() / "no such program").string() +
                        " could not be run: No such file or directory"),
              2);
}

// The site is the host's name while no central archive is set.
TEST_F(AlarmWatchTest, SiteIsTheHostNameWithoutAnArchive) {
    const fs::path out = dir_.path() / "site";
    Define(
        {0, "Site", false, {"/bin/sh", "-c", "printf %s \"$QUILLO_ALARM_SITE\" > \"$0\"", out.string()}, {}},
        {-4});
    TAlarmWatch watch(*bundle_);
    Live(watch, -4, 20, At(1));
    watch.Finish();
    char host[256] = {};
    ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
    EXPECT_EQ(ReadAll(out), host);
}

// The mail goes to the sendmail first in PATH, as "sendmail -i -- ADDRESS...", the message on its
// standard input; without any sendmail one entry says that no mail was sent.
TEST_F(AlarmWatchTest, MailGoesThroughSendmailInPath) {
    const fs::path bin = dir_.path() / "bin";
    const fs::path out = dir_.path() / "mail";
    fs::create_directory(bin);
    WriteScript(bin / "sendmail", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" +
                                      out.string() + ".args'\ncat > '" + out.string() + ".msg'\n");
    Define({0, "Boiler\nBcc: intruder@example.org", false, {}, {"ops@example.org", "-oi night@example.org"}},
           {-4});
    const char* oldPath = std::getenv("PATH");
    const std::string saved = oldPath ? oldPath : "";
    ::setenv("PATH", (bin.string() + ":" + saved).c_str(), 1);
    LogCapture log;
    {
        TAlarmWatch watch(*bundle_);
        Live(watch, -4, 20, At(1));
        watch.Finish();
    }
    EXPECT_EQ(ReadAll(out.string() + ".args"), "-i\n--\nops@example.org\n-oi night@example.org\n");
    const std::string message = ReadAll(out.string() + ".msg");
    EXPECT_NE(message.find("To: ops@example.org, -oi night@example.org\n"), std::string::npos) << message;
    EXPECT_NE(message.find("Subject: Alarm \"Boiler Bcc: intruder@example.org\" raised\n"), std::string::npos)
        << message;
    const std::string headers = message.substr(0, message.find("\n\n") + 1);
    EXPECT_EQ(headers.find("\nBcc:"), std::string::npos) << message;
    EXPECT_NE(message.find("Content-Type: text/plain; charset=UTF-8\n"), std::string::npos);
    EXPECT_NE(message.find("value 20.0."), std::string::npos) << message;

    // No sendmail anywhere we look (unless the system has one of its own).
    ::setenv("PATH", (dir_.path() / "empty").string().c_str(), 1);
    const bool systemHasOne = !FindSendmail().empty();
    log.Clear();
    {
        TAlarmWatch watch(*bundle_);
        Live(watch, 0, 5, At(2));
    }
    ::setenv("PATH", saved.c_str(), 1);
    if (!systemHasOne) {
        EXPECT_EQ(
            log.Count("Alarm \"Boiler\nBcc: intruder@example.org\": no e-mail was sent: no sendmail program "
                      "is installed."),
            1);
    }
}

// A line of one logger whose current value lies above its channel's range.
constexpr const char* kWarmLine = R"({"loggers": [{"address": 1, "type": "0x7A", "channels": 2,
    "decimals": [1, 1], "current": [200, 50]}]})";

// The port control feeds the current values: a command that hangs is stopped at its limit while
// the polling goes on.
TEST_F(AlarmWatchTest, HangingCommandIsStoppedWhileThePollingGoesOn) {
    std::unique_ptr<sim::TSimServer> server;
    testutil::StartSimServer(kWarmLine, server);
    ASSERT_TRUE(server);
    const fs::path started = dir_.path() / "started";
    Define({0, "Hangs", false, {"/bin/sh", "-c", "echo $$ > \"$0\"; exec sleep 600", started.string()}, {}},
           {-4});
    ASSERT_EQ(device_->Store(), 0);
    bundle_->Params().TimeOut = 150;
    bundle_->Params().NoRepeats = 0;
    bundle_->Params().SetPortName(server->SlavePath());
    bundle_->Params().COMPort = 1;
    LogCapture log;
    TRecordingUiLink ui;
    auto control = std::make_unique<TMeasureLog>(*bundle_, ui, 5ms, 5ms);
    control->AlarmWatch().SetCommandLimit(3s);
    std::thread loop([&] { control->MeasureLoop(); });
    ui.SetCurrentMeasurement(true);
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(started) && fs::file_size(started) > 0; }));
    const std::uint64_t cycles = control->CommThread().Current().Cycles();
    const std::string stopped =
        "Alarm \"Hangs\": the command /bin/sh did not end within 3 s and was stopped.";
    ASSERT_TRUE(WaitUntil([&] { return control->CommThread().Current().Cycles() >= cycles + 3; }));
    EXPECT_EQ(log.Count(stopped), 0);  // the polling went on while the command hung
    ASSERT_TRUE(WaitUntil([&] { return log.Count(stopped) == 1; }));
    const pid_t pid = std::stoi(ReadAll(started));
    EXPECT_TRUE(WaitUntil([&] { return ::kill(pid, 0) != 0; }));
    // One episode for all those readings.
    EXPECT_EQ(
        log.Count("Alarm \"Hangs\" raised: logger Cold store, channel Freezer, above range, value 20.0."), 1);
    control->CloseWithoutQuestions();  // also after a failed step, so that the loop ends
    loop.join();
    control.reset();
    server->Stop();
    ASSERT_EQ(Episodes().size(), 1u);
    EXPECT_TRUE(Episodes()[0].Active());
}

// A download stores the records and raises the night's episode with the records' times; the same
// records downloaded again raise nothing.
TEST_F(AlarmWatchTest, DownloadRaisesOnceAndADownloadAgainNothing) {
    std::unique_ptr<sim::TSimServer> server;
    testutil::StartSimServer(R"({"loggers": [{"address": 1, "type": "0x7A", "channels": 2, "decimals": [1, 1],
        "records": [{"start": "2024-03-01 22:00:00", "count": 8, "interval": 600, "base": [50, 50],
                     "step": [50, 0], "wrap": 4}]}]})",
                             server);
    ASSERT_TRUE(server);
    Define({0, "Warm", false, {}, {}}, {-4});
    ASSERT_EQ(device_->Store(), 0);
    bundle_->Params().TimeOut = 150;
    bundle_->Params().NoRepeats = 0;
    bundle_->Params().SetPortName(server->SlavePath());
    bundle_->Params().COMPort = 1;
    LogCapture log;
    TRecordingUiLink ui;
    auto control = std::make_unique<TMeasureLog>(*bundle_, ui, 5ms, 5ms);
    std::thread loop([&] { control->MeasureLoop(); });
    ASSERT_TRUE(WaitUntil([&] { return control->GetPhase() == TMeasureLog::Phase::Running; }));
    // Values 5, 10, 15, 20 and again: above 10 from the third record to the fifth, and from the
    // seventh on.
    const auto downloadFromStart = [&] {
        ui.SetAutoDownload(false);
        ui.SetDownloadStartMoment(EncodeDateTime(2024, 3, 1, 21, 0, 0));
        // The end of this run, not the status the last one left.
        const int finished = log.Count("Data loading finished (RS485).");
        ASSERT_TRUE(control->CommThread().StartDownload());
        ASSERT_TRUE(WaitUntil([&] { return log.Count("Data loading finished (RS485).") == finished + 1; }));
        ASSERT_TRUE(WaitUntil([&] { return !control->CommThread().DownloadRunning(); }));
        ASSERT_EQ(control->CommThread().Download().StatusCode(), kDownloadFinished);
        control->CommThread().Writer().WaitStored(1, control->CommThread().Writer().FinishedSeq());
        control->AlarmWatch().Finish();
    };
    downloadFromStart();
    const auto first = Episodes();
    const std::uint64_t changes = control->AlarmWatch().Changes();
    const int entries = log.Alarms();
    downloadFromStart();
    EXPECT_EQ(control->AlarmWatch().Changes(), changes);
    EXPECT_EQ(log.Alarms(), entries);
    control->CloseWithoutQuestions();  // also after a failed step, so that the loop ends
    loop.join();
    control.reset();
    server->Stop();

    const TDateTime t0 = EncodeDateTime(2024, 3, 1, 22, 0, 0);
    ASSERT_EQ(first.size(), 2u);
    EXPECT_NEAR(first[0].Opened, t0 + 20.0 / 1440, 1e-7);
    EXPECT_NEAR(first[0].Closed, t0 + 40.0 / 1440, 1e-7);
    EXPECT_NEAR(first[1].Opened, t0 + 60.0 / 1440, 1e-7);
    EXPECT_TRUE(first[1].Active());
    EXPECT_EQ(entries, 3);
    EXPECT_EQ(Episodes().size(), 2u);
}

}  // namespace
}  // namespace quillo
