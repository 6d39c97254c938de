// quillo-cli alarm-define, alarm-attach, alarms and alarm-ack over a real data directory: what
// they store is read back through the storage functions and main.mdb itself.

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "CliDataDir.h"
#include "common/SimLineStart.h"
#include "core/DateTime.h"
#include "storage/Sqlite.h"

namespace {

using quillo::TalarmDef;
using quillo::TalarmEpisode;
using quillo::testutil::CliResult;
using quillo::testutil::SplitLines;

class CliAlarms : public quillo::testutil::CliLoggerDir {
protected:
    std::vector<TalarmDef> Defs() {
        std::vector<TalarmDef> defs;
        EXPECT_EQ(Load()->Database().LoadAlarmDefs(defs), 0);
        return defs;
    }
    // LogDevs.alarms of every channel of the logger, in the listing's order.
    std::vector<std::string> AlarmTexts() {
        std::string error;
        auto db = quillo::OpenSqlite(dir_ / "main.mdb", quillo::SqliteOpen::ReadOnly, error);
        EXPECT_TRUE(db) << error;
        std::vector<std::string> texts;
        for (const std::string& id : channels_) {
            SQLite::Statement q(*db, "select coalesce(alarms,'') from LogDevs where IDLogDev=?");
            q.bind(1, std::stoi(id));
            texts.push_back(q.executeStep() ? q.getColumn(0).getString() : "(no row)");
        }
        return texts;
    }
};

TEST_F(CliAlarms, DefineKeepsTheCommandAsGivenAndRefusesWhatCannotBeADefinition) {
    const std::vector<std::string> command{"/bin/echo", "two words", "\"quoted\" 'too'", "$HOME",     "a;b",
                                           "-x",        "--mail",    "--notify",         "--command", ""};
    std::vector<std::string> args{"alarm-define", "Cold room", "--notify", "--command"};
    args.insert(args.end(), command.begin(), command.end());
    args.insert(args.end(), {"--", "--mail", "ops@example.com", "--mail", "night@example.com"});
    CliResult r = Cli(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "1\n");
    r = Cli({"alarm-define", "Silent"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "2\n");

    struct Case {
        std::vector<std::string> args;
        int status;
    } refused[] = {
        {{"alarm-define", ""}, 2},
        {{"alarm-define", "A", "--command", "/bin/true"}, 2},  // no closing "--"
        {{"alarm-define", "A", "--command", "--"}, 2},         // no program
        {{"alarm-define", "A", "--command", "", "x", "--"}, 2},
        {{"alarm-define", "A", "--mail", "-oQ/tmp@x"}, 2},
        {{"alarm-define", "A", "--mail", "ops"}, 2},
        {{"alarm-define", "A", "--mail", "ops@example.com\nBcc: x@y"}, 2},
    };
    for (const Case& c : refused) EXPECT_EQ(Cli(c.args).status, c.status) << c.args.back();

    const std::vector<TalarmDef> defs = Defs();
    ASSERT_EQ(defs.size(), 2u);
    EXPECT_EQ(defs[0].ID, 1);
    EXPECT_EQ(defs[0].Name, "Cold room");
    EXPECT_TRUE(defs[0].Notify);
    EXPECT_EQ(defs[0].Command, command);
    EXPECT_EQ(defs[0].Mail, (std::vector<std::string>{"ops@example.com", "night@example.com"}));
    EXPECT_EQ(defs[1].Name, "Silent");
    EXPECT_FALSE(defs[1].Notify);
    EXPECT_TRUE(defs[1].Command.empty());
    EXPECT_TRUE(defs[1].Mail.empty());
}

TEST_F(CliAlarms, AttachStoresTheChannelsAlarmSettingsOnce) {
    ASSERT_EQ(Cli({"alarm-define", "High"}).out, "1\n");
    ASSERT_EQ(Cli({"alarm-define", "Gone"}).out, "2\n");
    const std::vector<std::string> before = AlarmTexts();
    const std::string& channel = channels_[1];
    struct Case {
        std::vector<std::string> args;
        int status;
    } cases[] = {
        {{channel, "above", "1"}, 0},   {{channel, "above", "1"}, 0},  // the second keeps one
        {{channel, "noreply", "2"}, 0}, {{channel, "above", "2"}, 0},  {{channel, "flag128", "1"}, 0},
        {{channel, "high", "1"}, 2},   // no such status
        {{channel, "-1", "1"}, 2},     // a status is named by its word
        {{channel, "below", "3"}, 1},  // no such alarm
        {{channel, "below", "x"}, 1},   {{"999999", "below", "1"}, 1}, {{"channel", "below", "1"}, 1},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"alarm-attach"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const CliResult r = Cli(args);
        EXPECT_EQ(r.status, c.status) << c.args[0] << " " << c.args[1] << " " << c.args[2] << "\n" << r.err;
    }
    std::vector<std::string> expected = before;
    expected[1] =
        "<?xml version=\"1.0\"?>\n"
        "<errors>\n"
        "  <error id=\"-4\">\n"
        "    <alarm>1</alarm>\n"
        "    <alarm>2</alarm>\n"
        "  </error>\n"
        "  <error id=\"-1\">\n"
        "    <alarm>2</alarm>\n"
        "  </error>\n"
        "  <error id=\"128\">\n"
        "    <alarm>1</alarm>\n"
        "  </error>\n"
        "</errors>\n";
    EXPECT_EQ(AlarmTexts(), expected);
    // The channel's settings as the next load reads them.
    const auto bundle = Load();
    const auto codes = bundle->Units().FindInputById(std::stoi(channel))->Alarms().Snapshot();
    EXPECT_EQ(codes,
              (std::map<std::int32_t, std::vector<std::int32_t>>{{-4, {1, 2}}, {-1, {2}}, {128, {1}}}));

    // A removed device's channels take none.
    ASSERT_EQ(Cli({"device-remove", "1"}).status, 0);
    EXPECT_EQ(Cli({"alarm-attach", channels_[0], "below", "1"}).status, 1);
    EXPECT_EQ(AlarmTexts()[0], before[0]);
}

quillo::TDateTime At(const char* text) {
    return *quillo::TextToDateTime(text);
}

TEST_F(CliAlarms, ListsEpisodesAndAcknowledgesThemOnce) {
    const std::int32_t ch1 = std::stoi(channels_[0]), ch2 = std::stoi(channels_[1]);
    const auto episode = [](std::int32_t channel, std::int32_t status, double value, const char* opened,
                            const char* closed) {
        TalarmEpisode e;
        e.ChannelID = channel;
        e.Status = status;
        e.Value = value;
        e.Opened = At(opened);
        e.Closed = closed ? At(closed) : 0;
        return e;
    };
    std::vector<TalarmEpisode> stored{
        episode(ch2, -1, 0, "2025-01-10 08:00:00", "2025-01-10 08:05:00"),
        episode(ch1, -3, -2, "2025-01-12 09:00:00", "2025-01-12 09:40:00"),
        episode(ch1, -4, 120, "2025-01-12 10:00:00", nullptr),
        episode(ch2, 192, 7, "2025-01-09 10:00:00", nullptr),
    };
    {
        const auto bundle = Load();
        for (TalarmEpisode& e : stored) ASSERT_EQ(bundle->Database().InsertAlarmEpisode(e), 0);
    }
    const auto id = [&](std::size_t i) { return std::to_string(stored[i].ID); };
    const std::string c1 = channels_[0], c2 = channels_[1];
    const std::string a = id(2) + "\t" + c1 + "\tabove\t2025-01-12 10:00:00\t\t";
    const std::string f = id(3) + "\t" + c2 + "\tflag192\t2025-01-09 10:00:00\t\t";
    const std::string b = id(1) + "\t" + c1 + "\tbelow\t2025-01-12 09:00:00\t2025-01-12 09:40:00\t";
    const std::string n = id(0) + "\t" + c2 + "\tnoreply\t2025-01-10 08:00:00\t2025-01-10 08:05:00\t";
    struct Case {
        std::vector<std::string> args;
        int status;
        std::vector<std::string> lines;
    } cases[] = {
        {{}, 0, {a, f, b, n}},
        {{"--active"}, 0, {a, f}},
        {{"--from", "2025-01-12 00:00:00"}, 0, {a, f, b}},
        {{"--to", "2025-01-11 00:00:00"}, 0, {f, n}},
        {{"--from", "2025-01-10 08:01:00", "--to", "2025-01-10 08:02:00"}, 0, {f, n}},
        {{"--from", "yesterday"}, 2, {}},
        {{"--from", "2025-01-12 00:00:00", "--to", "2025-01-11 00:00:00"}, 2, {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"alarms"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const CliResult r = Cli(args);
        EXPECT_EQ(r.status, c.status) << (c.args.empty() ? "" : c.args[0]) << "\n" << r.err;
        EXPECT_EQ(SplitLines(r.out), c.lines) << (c.args.empty() ? "" : c.args[0]);
    }

    const quillo::TDateTime before = quillo::Now();
    CliResult r = Cli({"alarm-ack", id(1)});
    ASSERT_EQ(r.status, 0) << r.err;
    const quillo::TDateTime after = quillo::Now();
    std::vector<TalarmEpisode> episodes;
    ASSERT_EQ(Load()->Database().LoadAlarmEpisodes({}, episodes), 0);
    ASSERT_EQ(episodes.size(), 4u);
    const TalarmEpisode& acked = episodes[2];
    ASSERT_EQ(acked.ID, stored[1].ID);
    EXPECT_EQ(acked.AckedBy, getpwuid(geteuid())->pw_name);
    EXPECT_GE(acked.Acked, before - 1.0 / 86400);
    EXPECT_LE(acked.Acked, after + 1.0 / 86400);
    EXPECT_EQ(SplitLines(Cli({"alarms"}).out)[2],
              b + quillo::FormatDateTime("yyyy-mm-dd hh:nn:ss", acked.Acked));

    // Acknowledged already: said so, and left as it was.
    r = Cli({"alarm-ack", id(1)});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("already"), std::string::npos) << r.out;
    episodes.clear();
    ASSERT_EQ(Load()->Database().LoadAlarmEpisodes({}, episodes), 0);
    EXPECT_EQ(episodes[2].Acked, acked.Acked);
    EXPECT_EQ(Cli({"alarm-ack", "999"}).status, 1);
    EXPECT_EQ(Cli({"alarm-ack", "x"}).status, 1);
}

// The whole way on a real line: a range set and an alarm attached from the command line, a poll
// of a simulated logger whose value is above it opens one episode, the next poll keeps it, a
// poll after the range was widened closes it, and it is acknowledged once.
class CliAlarmsOnTheLine : public quillo::testutil::CliDataDir {
protected:
    void TearDown() override {
        if (server_) server_->Stop();
        CliDataDir::TearDown();
    }
    CliResult OnLine(std::vector<std::string> args) {
        std::vector<std::string> all{"--port", server_->SlavePath(), "--timeout", "150", "--retries", "1"};
        all.insert(all.end(), args.begin(), args.end());
        return Cli(all);
    }
    std::unique_ptr<quillo::sim::TSimServer> server_;
};

TEST_F(CliAlarmsOnTheLine, PollOpensAnEpisodeOnceAndClosesIt) {
    quillo::testutil::StartSimServer(R"({"loggers": [
        {"address": 6, "type": "0x50", "serial": "0x00130001", "channels": 2, "names": ["Boiler", "Return"],
         "units": ["`C", "`C"], "decimals": [1, 1], "current": [215, 187]}]})",
                                     server_);
    ASSERT_TRUE(server_);
    CliResult r = OnLine({"scan", "--first", "6", "--last", "6"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string boiler, ret;
    for (const auto& line : SplitLines(Cli({"devices"}).out))
        if (line.rfind("C\t", 0) == 0)
            (boiler.empty() ? boiler : ret) = line.substr(2, line.find('\t', 2) - 2);
    ASSERT_FALSE(ret.empty());
    ASSERT_EQ(Cli({"channel-set", boiler, "--min", "0", "--max", "20"}).status, 0);
    ASSERT_EQ(Cli({"channel-set", ret, "--min", "0", "--max", "20"}).status, 0);
    ASSERT_EQ(Cli({"alarm-define", "Boiler too hot"}).out, "1\n");
    ASSERT_EQ(Cli({"alarm-attach", boiler, "above", "1"}).status, 0);
    ASSERT_EQ(Cli({"alarm-attach", ret, "above", "1"}).status, 0);

    const quillo::TDateTime before = quillo::Now();
    r = OnLine({"poll"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("Boiler too hot"), std::string::npos) << r.err;  // the event log's alarm entry
    r = OnLine({"poll"});
    ASSERT_EQ(r.status, 0) << r.err;
    auto lines = SplitLines(Cli({"alarms"}).out);
    ASSERT_EQ(lines.size(), 1u);
    const std::string id = lines[0].substr(0, lines[0].find('\t'));
    const std::string opened = lines[0].substr(lines[0].find("above\t") + 6, 19);
    EXPECT_EQ(lines[0], id + "\t" + boiler + "\tabove\t" + opened + "\t\t");
    const auto openedAt = quillo::TextToDateTime(opened);
    ASSERT_TRUE(openedAt) << opened;
    EXPECT_GE(*openedAt, before - 2.0 / 86400);
    EXPECT_EQ(SplitLines(Cli({"alarms", "--active"}).out), lines);

    ASSERT_EQ(Cli({"channel-set", boiler, "--max", "30"}).status, 0);
    r = OnLine({"poll"});
    ASSERT_EQ(r.status, 0) << r.err;
    lines = SplitLines(Cli({"alarms"}).out);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("\tabove\t" + opened + "\t2"), std::string::npos) << lines[0];  // closed
    EXPECT_TRUE(Cli({"alarms", "--active"}).out.empty());

    ASSERT_EQ(Cli({"alarm-ack", id}).status, 0);
    r = Cli({"alarm-ack", id});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("already"), std::string::npos) << r.out;
    const auto fields = SplitLines(Cli({"alarms"}).out)[0];
    EXPECT_EQ(std::count(fields.begin(), fields.end(), '\t'), 5);
    EXPECT_EQ(fields.size() - fields.rfind('\t') - 1, 19u) << fields;  // acknowledged at
}

}  // namespace
