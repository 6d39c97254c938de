// quillo-cli channel-set and device-remove: the device settings page's checks and stores, seen
// through a fresh load of main.mdb; a removed device's records stay reportable.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "CliDataDir.h"
#include "app/ChannelSettings.h"
#include "app/InstanceGuard.h"
#include "model/Units.h"

namespace {

using quillo::testutil::CliResult;
using quillo::testutil::SplitLines;

using ChannelSet = quillo::testutil::CliLoggerDir;

// The cases run in order on one channel, each seeing what the earlier ones stored. A refused case
// must leave the stored values as they were: after "--name Store --unit K --min abc" the name and
// unit are still the empty ones the case before it stored.
TEST_F(ChannelSet, TakesWhatThePageTakesAndStoresNothingItRefuses) {
    // channels_ holds identifiers as the devices listing prints them. The first one is parsed once
    // here so the channel can be looked up after each run.
    const std::int32_t id = std::stoi(channels_[0]);
    struct Expect {
        std::string name, unit;
        double min, max;
    };
    struct Case {
        std::vector<std::string> args;
        int status;
        Expect stored;  // what a fresh load shows afterwards
        // An empty message is found at position 0 of any error text, so cases without one check
        // only the status and the stored values.
        const char* message = "";
    } cases[] = {
        {{"--name", "Cold room", "--unit", "°C", "--min", "-5", "--max", "12.5"},
         0,
         {"Cold room", "°C", -5, 12.5}},
        {{"--min=-7.25"}, 0, {"Cold room", "°C", -7.25, 12.5}},
        {{"--max", " 1 000 "}, 0, {"Cold room", "°C", -7.25, 1000}},  // blanks removed
        {{"--name", "", "--unit", ""}, 0, {"", "", -7.25, 1000}},
        {{"--name", "Store", "--unit", "K", "--min", "abc"},
         1,
         {"", "", -7.25, 1000},
         "The value of \"Min value\" is not a number: \"abc\""},
        {{"--min", "3", "--max", "1,5"},
         1,
         {"", "", -7.25, 1000},
         "The value of \"Max value\" is not a number: \"1,5\""},
        {{"--max", "inf"}, 1, {"", "", -7.25, 1000}, "\"Max value\""},
        {{"--min", "nan"}, 1, {"", "", -7.25, 1000}, "\"Min value\""},
        {{"--min", "1e999"}, 1, {"", "", -7.25, 1000}, "\"Min value\""},
        {{"--min", ""}, 1, {"", "", -7.25, 1000}, "\"Min value\""},
        {{}, 2, {"", "", -7.25, 1000}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"channel-set", channels_[0]};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const CliResult r = Cli(args);
        // A label for failure output: the first option and its value, or "(none)" for the bare
        // command.
        const std::string what =
            c.args.empty() ? "(none)" : c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : "");
        EXPECT_EQ(r.status, c.status) << what << "\n" << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << what << "\n" << r.err;
        // A fresh load after every run shows what reached main.mdb, whether the command was
        // accepted or refused.
        const auto bundle = Load();
        const quillo::TInUnitV4* channel = bundle->Units().FindInputById(id);
        ASSERT_NE(channel, nullptr);
        EXPECT_EQ(channel->Name(), c.stored.name) << what;
        EXPECT_EQ(channel->Unit(), c.stored.unit) << what;
        EXPECT_EQ(channel->MinValue(), c.stored.min) << what;
        EXPECT_EQ(channel->MaxValue(), c.stored.max) << what;
    }
    // Channels are named as the listings name them, in hexadecimal too; others are refused.
    char hex[32];
    // "0x%X" prints the identifier in upper-case hexadecimal; for example, 65538 becomes
    // "0x10002".
    std::snprintf(hex, sizeof hex, "0x%X", static_cast<unsigned>(std::stoi(channels_[1])));
    EXPECT_EQ(Cli({"channel-set", hex, "--unit", "bar"}).status, 0);
    EXPECT_EQ(Load()->Units().FindInputById(std::stoi(channels_[1]))->Unit(), "bar");
    // An identifier that names no channel and text that is no identifier are both refusals with
    // status 1, not usage errors.
    EXPECT_EQ(Cli({"channel-set", "999999", "--unit", "bar"}).status, 1);
    EXPECT_EQ(Cli({"channel-set", "abc", "--unit", "bar"}).status, 1);
}

// The page's reading of a typed number, with the system's decimal separator (the page's) or the
// point (the command line's and the number editor's).
TEST(ChannelSettings, RangeValueAsThePageReadsIt) {
    struct Case {
        const char* text;
        const char* separator;
        std::optional<double> value;
    } cases[] = {
        {"12.5", ".", 12.5}, {"1 2 . 5", ".", 12.5}, {"12,5", ",", 12.5}, {"12.5", ",", 12.5},
        {"12,5", ".", {}},   {"1.234,5", ",", {}},   {"+3", ".", 3.0},    {"-0.5", ".", -0.5},
        {"", ".", {}},       {"   ", ".", {}},       {"inf", ".", {}},    {"nan", ".", {}},
        {"1e999", ".", {}},  {"0x10", ".", {}},      {"5 °C", ".", {}},   {"+-1", ".", {}},
    };
    // Comparing optionals means an empty expectation matches only an empty result. The point is
    // accepted whatever the separator, but a comma is accepted only when it is the separator.
    for (const Case& c : cases) EXPECT_EQ(quillo::ParseRangeValue(c.text, c.separator), c.value) << c.text;
}

TEST_F(ChannelSet, HeldByTheDesktopProgramExitsWithThreeAndStoresNothing) {
    quillo::TInstanceGuard running;  // stands for the desktop program working on the directory
    std::string error;
    // When Acquire fails, error is filled in and printed with the failed assertion.
    ASSERT_EQ(running.Acquire(dir_.string(), error), quillo::TInstanceGuard::Result::Acquired) << error;
    // Every command here exits 3 while the directory is held, including the alarms listing, which
    // stores nothing.
    EXPECT_EQ(Cli({"channel-set", channels_[0], "--name", "Hall"}).status, 3);
    EXPECT_EQ(Cli({"device-remove", "1"}).status, 3);
    EXPECT_EQ(Cli({"alarm-define", "High"}).status, 3);
    EXPECT_EQ(Cli({"alarm-attach", channels_[0], "above", "1"}).status, 3);
    EXPECT_EQ(Cli({"alarm-ack", "1"}).status, 3);
    EXPECT_EQ(Cli({"alarms"}).status, 3);
    running.Release();
    const auto bundle = Load();
    // None of the refused commands stored anything: the name is not "Hall", device 1 is not
    // deleted, and there are no alarm definitions.
    EXPECT_NE(bundle->Units().FindInputById(std::stoi(channels_[0]))->Name(), "Hall");
    EXPECT_FALSE(bundle->Units().FindById(1)->Deleted());
    EXPECT_TRUE(bundle->AlarmDefs().Items().empty());
}

TEST_F(ChannelSet, RemovedDeviceLeavesTheListingsAndItsRecordsStayReportable) {
    // A month's report on the third channel is taken before and after the removal, and the two
    // outputs are compared byte for byte.
    const std::vector<std::string> report{
        "report", "--channel", channels_[2], "--from", "2025-01-01 00:00:00", "--to", "2025-02-01 00:00:00"};
    const CliResult before = Cli(report);
    ASSERT_EQ(before.status, 0) << before.err;
    // More than 100 lines proves the channel has records, so the final equality cannot hold
    // between two empty reports.
    ASSERT_GT(SplitLines(before.out).size(), 100u);
    // The group holds two of the device's channels, so the removal has members to take away.
    ASSERT_EQ(Cli({"group-add", "Hall", channels_[0], channels_[2]}).status, 0);

    const CliResult removed = Cli({"device-remove", "1"});
    ASSERT_EQ(removed.status, 0) << removed.err;
    const auto bundle = Load();
    EXPECT_TRUE(bundle->Units().FindById(1)->Deleted());
    EXPECT_TRUE(bundle->Units().Devices(false).empty());
    // The groups lose its channels; the channels cannot be set any more.
    EXPECT_EQ(SplitLines(Cli({"groups"}).out), std::vector<std::string>{"G\t1\tHall\t0\t0"});
    EXPECT_EQ(Cli({"channel-set", channels_[0], "--name", "x"}).status, 1);
    // Removing the device a second time and removing device 7, which does not exist, are both
    // refused with status 1.
    EXPECT_EQ(Cli({"device-remove", "1"}).status, 1);
    EXPECT_EQ(Cli({"device-remove", "7"}).status, 1);
    // Its records are where they were.
    const CliResult after = Cli(report);
    EXPECT_EQ(after.status, 0) << after.err;
    // Identical output shows the device's records survive its removal.
    EXPECT_EQ(after.out, before.out);
}

}  // namespace
