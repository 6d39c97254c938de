/*
 * Checks the settings model over a real main.mdb: the defaults a new database loads, the rules
 * applied to stored rows when loading, the -BMT switch (the noMinTimeout flag of NewBundle and
 * Reopen), what TParams::Validate accepts and the stored form it returns, and Store writing both
 * the table and the loaded fields. Rows are changed through Database().SetParamValue and are seen
 * only after Reopen runs LoadAll again.
 */
#include <gtest/gtest.h>

#include <vector>

#include "ModelFixture.h"
#include "common/WriteProtect.h"
#include "core/Log.h"

using namespace quillo;
using quillo::test::ModelTest;

using Params = ModelTest;

namespace {
// Collects log entries while it exists: the constructor registers it as the log sink and the
// destructor unregisters it, so it must be created before the Reopen whose messages it should
// catch.
class AlarmCapture : public TLogSink {
public:
    std::vector<alarmRec> alarms;
    AlarmCapture() { RegisterLogSink(this); }
    ~AlarmCapture() override { RegisterLogSink(nullptr); }
    void LogEntryAdded(std::size_t, const alarmRec& e) override {
        // Keeps only entries whose normal field is 0; the tests count these as alarms.
        if (e.normal == 0) alarms.push_back(e);
    }
};
}  // namespace

// LoadAll on a database that was just created, with no rows set, must give each field its built-in
// value.
TEST_F(Params, FreshDatabaseLoadsTheDefaults) {
    ASSERT_EQ(bundle_->LoadAll(), 0);
    const TParams& p = bundle_->Params();
    EXPECT_FALSE(p.WasInstall);
    EXPECT_EQ(p.COMPort, 0);
    EXPECT_EQ(p.BaudRate, 115200);
    EXPECT_EQ(p.TimeOut, 500);
    EXPECT_EQ(p.NoRepeats, 2);
    EXPECT_EQ(p.ScanTimeOut, 100);  // no row for it in a new main.mdb
    EXPECT_EQ(p.autoDriveDownload, 1);
    EXPECT_EQ(p.autoDownload, 0);
    EXPECT_EQ(p.AutoDownloadFromRS485, 0);
    EXPECT_EQ(p.AutoDownloadTime, 3600);
    EXPECT_EQ(p.AutoDownloadBaseTime, 0);
    EXPECT_EQ(p.RepOptions, 0u);
    EXPECT_EQ(p.MesureTime, 900);
    EXPECT_EQ(p.ChartPoints, 100);
    EXPECT_EQ(p.ChartPeriod, 3600);
    EXPECT_EQ(p.PortName(), "");
}

// All cases share one database, so a row written by an earlier case stays, and a later case with
// the same key overwrites it before its Reopen. For example, TimeOut stored as 100 loads as 150
// without -BMT but stays 100 with it, while 0 falls back to 500 either way; AutoDownloadTime 5400
// seconds shows as 01:30.
TEST_F(Params, LoadRules) {
    struct Case {
        const char* key;
        const char* stored;
        bool noMinTimeout;
        const char* expected;  // as Display shows it
    } cases[] = {
        {"TimeOut", "100", false, "150"},
        {"TimeOut", "100", true, "100"},
        {"TimeOut", "0", false, "500"},
        {"TimeOut", "0", true, "500"},
        {"TimeOut", "150000", false, "150000"},
        {"NoRepeats", "0", false, "2"},
        {"NoRepeats", "-3", false, "2"},
        {"NoRepeats", "7", false, "7"},
        {"ScanTimeOut", "0", false, "100"},
        {"ScanTimeOut", "5", false, "20"},
        {"ScanTimeOut", "5", true, "20"},
        {"ScanTimeOut", "250", false, "250"},
        {"WasInstall", "2", false, "0"},
        {"WasInstall", "1", false, "1"},
        {"RepOptions", "abc", false, "0"},
        {"RepOptions", "4294967295", false, "4294967295"},
        {"CheckData", "5", false, "5"},
        {"AutoDownloadTime", "5400", false, "01:30"},
        {"PortName", "/dev/ttyUSB0", false, "/dev/ttyUSB0"},
    };
    for (const auto& c : cases) {
        bundle_->Database().SetParamValue(c.key, c.stored);
        // Reopens with the case's flag, because the time-out minimum is applied during loading.
        Reopen(c.noMinTimeout);
        EXPECT_EQ(bundle_->Params().Display(c.key).value_or("?"), c.expected) << c.key << "=" << c.stored;
    }
}

// Each unparsable row must raise its own alarm, and loading must continue past it.
TEST_F(Params, NonNumericValueKeepsDefaultAndRaisesAnAlarm) {
    bundle_->Database().SetParamValue("TimeOut", "fast");
    bundle_->Database().SetParamValue("autoDriveDownload", "1x");
    AlarmCapture capture;
    Reopen();
    EXPECT_EQ(bundle_->Params().TimeOut, 500);  // default 0, then the rule for 0
    EXPECT_EQ(bundle_->Params().autoDriveDownload, 1);
    EXPECT_EQ(bundle_->Params().BaudRate, 115200);  // rows after the bad ones still load
    // Exactly two alarms, and the first must name both the key and the refused text.
    ASSERT_EQ(capture.alarms.size(), 2u);
    EXPECT_NE(capture.alarms[0].text.find("TimeOut"), std::string::npos);
    EXPECT_NE(capture.alarms[0].text.find("fast"), std::string::npos);
}

// Validate takes a key and the text typed on the settings page and returns the form to store, or
// nothing with a reason in error. Accepted input may be rewritten: yes becomes 1, and 1:30:59
// becomes 5400 because the seconds are dropped (1 h 30 min is 5400 s). DBver and MesureTime are
// refused even for plausible values.
TEST_F(Params, ValidateAsTheSettingsPage) {
    struct Case {
        const char* key;
        const char* value;
        const char* stored;  // nullptr: refused
    } cases[] = {
        {"TimeOut", "150", "150"},
        {"TimeOut", "149", nullptr},
        {"TimeOut", "150000", "150000"},
        {"TimeOut", "150001", nullptr},
        {"TimeOut", "1e3", nullptr},
        {"NoRepeats", "1", "1"},
        {"NoRepeats", "20", "20"},
        {"NoRepeats", "21", nullptr},
        {"NoRepeats", "0", nullptr},
        {"ScanTimeOut", "20", "20"},
        {"ScanTimeOut", "19", nullptr},
        {"ScanTimeOut", "150000", "150000"},
        {"ScanTimeOut", "150001", nullptr},
        {"ScanTimeOut", "0.1", nullptr},
        {"autoDownload", "yes", "1"},
        {"autoDownload", "no", "0"},
        {"autoDownload", "1", "1"},
        {"autoDownload", "2", nullptr},
        {"AutoDownloadTime", "01:30", "5400"},
        {"AutoDownloadTime", "1:30:59", "5400"},
        {"AutoDownloadTime", "24:00", nullptr},
        {"AutoDownloadBaseTime", "00:00", "0"},
        {"AutoDownloadBaseTime", "noon", nullptr},
        {"RepOptions", "7", "7"},
        {"RepOptions", "8", nullptr},
        {"RepOptions", "-1", nullptr},
        {"BaudRate", "9600", "9600"},
        {"BaudRate", "14400", nullptr},
        {"COMPort", "0", "0"},
        {"PortName", "/dev/ttyS0", "/dev/ttyS0"},
        {"DBver", "45", nullptr},
        {"MesureTime", "1", nullptr},
    };
    for (const auto& c : cases) {
        std::string error;
        const auto v = TParams::Validate(c.key, c.value, error);
        // -BMT lifts only the lower limit of the time-out.
        if (std::string(c.key) != "TimeOut") {
            // The trailing true passes the -BMT flag, and the result must be identical with and
            // without it.
            EXPECT_EQ(TParams::Validate(c.key, c.value, error, true), v);
        }
        if (c.stored) {
            ASSERT_TRUE(v.has_value()) << c.key << "=" << c.value << ": " << error;
            EXPECT_EQ(*v, c.stored) << c.key << "=" << c.value;
        } else {
            EXPECT_FALSE(v.has_value()) << c.key << "=" << c.value;
            EXPECT_FALSE(error.empty()) << c.key;
        }
    }
}

// A refused value is told with what the setting accepts, so that the user can put it right.
TEST_F(Params, RefusalNamesTheAllowedRange) {
    // The error text must contain the range string word for word, so rewording a limit breaks this
    // test.
    struct Case {
        const char* key;
        const char* value;
        const char* range;  // what the reason must say
    } cases[] = {
        {"TimeOut", "50", "from 150 to 150000"},
        {"TimeOut", "150001", "from 150 to 150000"},
        {"ScanTimeOut", "19", "from 20 to 150000"},
        {"NoRepeats", "21", "from 1 to 20"},
        {"AutoDownloadTime", "25:99", "from 00:00 to 23:59"},
        {"AutoDownloadBaseTime", "12:60", "from 00:00 to 23:59"},
        {"BaudRate", "14400", "1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200"},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(TParams::Validate(c.key, c.value, error).has_value()) << c.key << "=" << c.value;
        EXPECT_NE(error.find(c.range), std::string::npos) << c.key << "=" << c.value << ": " << error;
    }
}

// Store returns 0 once the row is written and updates the loaded field at once; Reopen then shows
// that the value reached main.mdb.
TEST_F(Params, StoreWritesTableAndMemory) {
    ASSERT_EQ(bundle_->LoadAll(), 0);
    ASSERT_EQ(bundle_->Params().Store("NoRepeats", "5"), 0);
    ASSERT_EQ(bundle_->Params().Store("autoDownload", "1"), 0);  // no row yet: inserted
    ASSERT_EQ(bundle_->Params().Store("ScanTimeOut", "60"), 0);  // neither
    EXPECT_EQ(bundle_->Params().NoRepeats, 5);
    EXPECT_EQ(bundle_->Params().ScanTimeOut, 60);
    Reopen();
    EXPECT_EQ(bundle_->Params().NoRepeats, 5);
    EXPECT_EQ(bundle_->Params().autoDownload, 1);
    EXPECT_EQ(bundle_->Params().ScanTimeOut, 60);
}

// The time-out with -BMT: no lower limit of 150 ms, but still a positive number of milliseconds
// up to 150000.
TEST_F(Params, TimeOutWithoutTheMinimum) {
    struct Case {
        const char* value;
        const char* stored;  // nullptr: refused
    } cases[] = {{"100", "100"}, {"1", "1"},      {"150000", "150000"}, {"150001", nullptr},
                 {"0", nullptr}, {"-5", nullptr}, {"fast", nullptr},    {"", nullptr}};
    for (const auto& c : cases) {
        std::string error;
        const auto v = TParams::Validate("TimeOut", c.value, error, true);
        if (c.stored) {
            EXPECT_EQ(v.value_or("refused: " + error), c.stored) << c.value;
        } else {
            EXPECT_FALSE(v.has_value()) << c.value;
            EXPECT_FALSE(error.empty()) << c.value;
        }
    }
}

// A parameter that could not be written is reported, and the program keeps the value that is
// stored rather than showing one that is not.
TEST_F(Params, StoreOnAWriteProtectedDatabaseFails) {
    // The bundle is closed before the file is made read-only and then opened again. Opened is
    // expected, not Created, because SetUp already made main.mdb.
    bundle_.reset();
    testutil::WriteProtected protect({dir_ / "main.mdb"});
    bundle_ = NewBundle();
    ASSERT_EQ(bundle_->OpenOrCreate(), TMainDBParamsV4::OpenResult::Opened);
    ASSERT_EQ(bundle_->LoadAll(), 0);
    TParams& p = bundle_->Params();
    // Store returns -1 for an update and for an insert alike, and the field keeps its loaded
    // value.
    EXPECT_EQ(p.Store("NoRepeats", "5"), -1);  // a row to update
    EXPECT_EQ(p.NoRepeats, 2);
    EXPECT_EQ(p.Store("autoDownload", "1"), -1);  // a row to insert
    EXPECT_EQ(p.autoDownload, 0);
    EXPECT_EQ(p.Store("PortName", "/dev/ttyUSB0"), -1);
    EXPECT_EQ(p.PortName(), "");
    EXPECT_NE(bundle_->Database().LastError().find("readonly"), std::string::npos);
}
