#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "app/InstanceGuard.h"
#include "common/TestFiles.h"
#include "common/TestProcess.h"
#include "common/WriteProtect.h"

namespace fs = std::filesystem;
using quillo::testutil::ReadFileText;

namespace {

using CliRun = quillo::testutil::ShellRun;

CliRun RunCli(const std::string& args) {
    return quillo::testutil::RunShell(std::string("'") + QUILLO_CLI_PATH + "' " + args + " 2>/dev/null");
}

std::vector<std::string> Lines(const std::string& s) {
    std::vector<std::string> lines;
    std::istringstream in(s);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

class CliData : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               (std::string("quillo-cli-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    CliRun Cli(const std::string& args) { return RunCli("-b '" + dir_.string() + "' " + args); }
    // Standard error of a run (standard output dropped), for the messages of failures. prefix
    // goes before the program (for example a change of its privileges).
    CliRun CliErr(const std::string& args, const std::string& prefix = "") {
        return quillo::testutil::RunShell(prefix + "'" + QUILLO_CLI_PATH + "' -b '" + dir_.string() + "' " +
                                          args + " 2>&1 >/dev/null");
    }
    std::string Sql(const std::string& query) {
        return quillo::testutil::RunShell("sqlite3 '" + (dir_ / "main.mdb").string() + "' \"" + query + "\"")
            .out;
    }
    fs::path dir_;
};

}  // namespace

TEST(Cli, TypesListsTheCatalog) {
    const CliRun r = RunCli("types");
    ASSERT_EQ(r.status, 0);
    const auto lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 81u);
    EXPECT_EQ(lines[0], "0\t0x0000\t[Device not supported]\t");
    EXPECT_EQ(lines[20], "20\t0x0568\tData Logger - panel mounted 2·RTD 2·U Ubat\t°C, °C, V, V, V");
    EXPECT_EQ(lines[80], "80\t0x0151\tData Logger - wall mounted 1x mV/RTD/TC\tmV/°C");
}

TEST(Cli, UsageErrorsExitWithTwo) {
    EXPECT_EQ(RunCli("").status, 2);
    EXPECT_EQ(RunCli("no-such-command").status, 2);
    EXPECT_EQ(RunCli("types --bogus").status, 2);
    EXPECT_EQ(RunCli("set TimeOut").status, 2);
    EXPECT_EQ(RunCli("--help").status, 0);
}

TEST_F(CliData, InitCreatesThenOpens) {
    CliRun r = Cli("init");
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "created\n");
    EXPECT_EQ(Sql("select count(*) from Params;"), "11\n");
    EXPECT_EQ(Sql("select val from Params where Name='DBver';"), "44\n");
    EXPECT_EQ(Sql("select Name||'='||val from Params where Name in ('TimeOut','BaudRate','NoRepeats') order "
                  "by Name;"),
              "BaudRate=115200\nNoRepeats=2\nTimeOut=500\n");
    EXPECT_EQ(
        Sql("select group_concat(name, ' ') from (select name from sqlite_master where type='table' "
            "order by name);"),
        "AlarmActionWords AlarmDefinitions AlarmDevs AlarmEpisodes GroupDevs Groups LogDevs Params PhDevs "
        "RegsToWrite dataFiles other\n");
    EXPECT_EQ(Sql("select count(*) from sqlite_master where type='index' and sql is not null;"), "15\n");
    r = Cli("init");
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "opened\n");
    EXPECT_EQ(Sql("select count(*) from Params;"), "11\n");
}

TEST_F(CliData, ForeignMainDbIsLeftAlone) {
    fs::create_directories(dir_);
    const std::string bytes =
        std::string("\x00\x01\x00\x00Standard Jet DB\x00", 20) + std::string(2000, '\x5a');
    std::ofstream(dir_ / "main.mdb", std::ios::binary) << bytes;
    const auto before = fs::last_write_time(dir_ / "main.mdb");
    EXPECT_EQ(Cli("init").status, 1);
    EXPECT_EQ(Cli("devices").status, 1);
    EXPECT_EQ(ReadFileText(dir_ / "main.mdb"), bytes);
    EXPECT_EQ(fs::last_write_time(dir_ / "main.mdb"), before);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

// A pipe named main.mdb held the program for ever, the data directory locked; a directory there
// or a file this account may not read was called "not an SQLite database". Each is named for what
// it is. (The pipe has a writer and is full, so that nothing can hang here.)
TEST_F(CliData, MainDbThatCannotBeOpenedIsNamedForWhatItIs) {
    const fs::path main = dir_ / "main.mdb";
    const std::string asOtherAccount = geteuid() == 0 ? "setpriv --inh-caps=-dac_override,-dac_read_search "
                                                        "--bounding-set=-dac_override,-dac_read_search "
                                                      : "";
    int pipeWriter = -1;
    struct Case {
        const char* what;
        std::function<void()> make;
        std::string prefix;
        const char* message;
    } cases[] = {
        {"a pipe",
         [&] {
             ASSERT_EQ(::mkfifo(main.c_str(), 0644), 0);
             pipeWriter = ::open(main.c_str(), O_RDWR | O_NONBLOCK);
             const std::string junk(1 << 16, 'x');
             ASSERT_GT(::write(pipeWriter, junk.data(), junk.size()), 0);
         },
         "", "Not a regular file: "},
        {"a directory", [&] { fs::create_directory(main); }, "", "Not a regular file: "},
        {"not readable by this account",
         [&] {
             ASSERT_EQ(Cli("init").status, 0);
             fs::permissions(main, fs::perms::none);
         },
         asOtherAccount, "Permission denied: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        c.make();
        for (const char* command : {"devices", "get TimeOut"}) {
            const CliRun r = CliErr(command, c.prefix);
            EXPECT_EQ(r.status, 1) << command;
            EXPECT_NE(r.out.find(c.message + main.string()), std::string::npos) << command << ": " << r.out;
        }
        if (pipeWriter >= 0) ::close(pipeWriter);
        pipeWriter = -1;
    }
}

TEST_F(CliData, CommandsOtherThanInitNeedADatabase) {
    EXPECT_EQ(Cli("devices").status, 1);
    EXPECT_FALSE(fs::exists(dir_));
}

TEST_F(CliData, DevicesAndGroups) {
    ASSERT_EQ(Cli("init").status, 0);
    // Two loggers as the installation stores them: a panel logger (type 20, 5 inputs) with a
    // serial number, and one known only from data files (no address).
    Sql("insert into PhDevs (IDPhDev,IDType,Adr,DelFlag,DateAdd,DateDel,Name,SN) values "
        "(1,20,7,0,45000,0,'Boiler',1182396),(2,5,-1,0,45000,0,'',0),(3,1,9,0,45000,0,'',0);");
    Sql("insert into LogDevs "
        "(DelFlag,UState,IDLogDev,IDPhDev,IDReg,Name,IDInDev,StdPoint,PosPoint,PhUnit,MinValue,"
        "MaxValue,NoCol) values "
        "(0,0,65537,1,1,'Flow',-1,0,10,'°C',-5.5,99,0),(0,1,65538,1,2,'Return',-1,0,10,'°C',0,"
        "0,0);");
    CliRun r = Cli("devices");
    ASSERT_EQ(r.status, 0);
    const auto lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 3u + 5u + 4u + 8u);
    EXPECT_EQ(lines[0], "D\t1\t7\t0012PABC\t20\tBoiler\t0");
    EXPECT_EQ(lines[1], "C\t65537\t1\tFlow\t°C\t-5.5\t99\t0\t0");
    EXPECT_EQ(lines[2], "C\t65538\t1\tReturn\t°C\t0\t0\t0\t1");
    EXPECT_EQ(lines[3], "C\t65540\t1\tInput 3 (1)\tV\t0\t0\t0\t0");
    EXPECT_EQ(lines[6], "D\t2\t-\t-\t5\tData Logger - panel mounted 4xI (2)\t0");

    struct Case {
        const char* args;
        int status;
    } cases[] = {
        {"group-add Hall 65537 0x10004", 0},
        {"group-add Hall 65537", 1},        // already a member
        {"group-add Hall 65540 65540", 1},  // repeated in one call
        {"group-add Hall 999999", 1},       // no such channel
        {"group-add Hall abc", 1},          // not an identifier
        {"group-add Big 65537 65538 65540 65544 65552 131073 131074 131076 131080", 0},
        {"group-add Big 65537", 1},  // already a member (checked first)
        {"group-add Big 65540", 1},
        {"group-remove Nobody", 1},
    };
    for (const auto& c : cases) EXPECT_EQ(Cli(c.args).status, c.status) << c.args;
    // A group holds at most twelve channels.
    const std::string twelve =
        "65537 65538 65540 65544 65552 131073 131074 131076 131080 196609 196610 196612";
    EXPECT_EQ(Cli("group-add Thirteen " + twelve + " 196616").status, 1);
    EXPECT_EQ(Sql("select count(*) from Groups where Name='Thirteen';"), "0\n");
    EXPECT_EQ(Cli("group-add Twelve " + twelve).status, 0);
    EXPECT_EQ(Cli("group-add Twelve 196616").status, 1);
    EXPECT_EQ(Sql("select count(*) from GroupDevs where IDGroup=3;"), "12\n");
    r = Cli("groups");
    ASSERT_EQ(r.status, 0);
    auto g = Lines(r.out);
    ASSERT_GE(g.size(), 3u);
    EXPECT_EQ(g[0], "G\t1\tHall\t0\t2");
    EXPECT_EQ(g[1], "M\t1\t0\t65537\tFlow");
    EXPECT_EQ(g[2], "M\t1\t1\t65540\tInput 3 (1)");
    EXPECT_EQ(Cli("group-remove Hall").status, 0);
    EXPECT_EQ(Sql("select count(*) from GroupDevs where IDGroup=1;"), "0\n");
    EXPECT_EQ(Lines(Cli("groups").out)[0], "G\t2\tBig\t0\t9");
}

// A group name is one line of the group list: control characters and names past the stored
// column's 100 characters are refused (exit status 1, nothing stored), with the reason.
TEST_F(CliData, GroupNamesThatCannotBeNamesAreRefused) {
    ASSERT_EQ(Cli("init").status, 0);
    Sql("insert into PhDevs (IDPhDev,IDType,Adr,DelFlag,DateAdd,DateDel,Name,SN) values "
        "(1,20,7,0,45000,0,'Boiler',1182396);");
    std::string twoByte100;
    for (int i = 0; i < 100; ++i) twoByte100 += "\\304\\205";  // U+0105: 100 characters in 200 bytes
    struct Case {
        std::string name;  // a printf format
        bool accepted;
        const char* reason;
    } cases[] = {
        {"Hall\\nG\\t9\\tForged\\t0\\t0", false, "control characters"},
        {"Hall\\tNorth", false, "control characters"},
        {"Hall\\177", false, "control characters"},
        {"Hall\\302\\205", false, "control characters"},
        {"Hall\\377", false, "UTF-8"},
        {"", false, "needs a name"},
        {std::string(101, 'x'), false, "at most 100 characters"},
        {twoByte100, true, ""},
        {std::string(100, 'x'), true, ""},
    };
    int stored = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CliRun r = CliErr("group-add \"$(printf '" + c.name + "')\" 65537");
        EXPECT_EQ(r.status, c.accepted ? 0 : 1);
        EXPECT_NE(r.out.find(c.reason), std::string::npos) << r.out;
        if (c.accepted) ++stored;
        EXPECT_EQ(Sql("select count(*) from Groups;"), std::to_string(stored) + "\n");
    }
    const auto lines = Lines(Cli("groups").out);
    ASSERT_EQ(lines.size(), 4u);
    std::string name;
    for (int i = 0; i < 100; ++i) name += "\xC4\x85";
    EXPECT_EQ(lines[0], "G\t1\t" + name + "\t0\t1");
}

// password-hash: the first line of standard input, UTF-8 text of 1 to 1024 bytes without a NUL
// byte (HMAC would make "a\0" the password "a"); a stream without end is refused at once.
TEST(Cli, PasswordHashRefusesWhatCannotBeAPassword) {
    struct Case {
        std::string input;  // a printf format
        int status;
        const char* reason;
    } cases[] = {
        {"kop bramel\\n", 0, ""},
        {"kop bramel\\r\\nsecond line\\n", 0, ""},
        {"\\n", 1, "empty"},
        {"\\000\\n", 1, "NUL"},
        {"kop bramel\\000\\n", 1, "NUL"},
        {"kop bramel\\377\\n", 1, "UTF-8"},
        {"\\303\\n", 1, "UTF-8"},
        {std::string(1024, 'x'), 0, ""},
        {std::string(1025, 'x'), 1, "1024 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input.substr(0, 40));
        const CliRun r = quillo::testutil::RunShell("printf '" + c.input + "' | '" + QUILLO_CLI_PATH +
                                                    "' password-hash 2>&1");
        EXPECT_EQ(r.status, c.status);
        if (c.status == 0)
            EXPECT_EQ(r.out.rfind("pbkdf2-sha256$200000$", 0), 0u) << r.out;
        else
            EXPECT_NE(r.out.find(c.reason), std::string::npos) << r.out;
    }
    // A line without end is refused after its first kilobyte, not read to its end.
    const CliRun flood =
        quillo::testutil::RunShell("head -c 30000000 /dev/zero | tr '\\0' x | '" +
                                   std::string(QUILLO_CLI_PATH) + "' password-hash 2>&1; echo \" $?\"");
    EXPECT_NE(flood.out.find("1024 bytes"), std::string::npos) << flood.out.substr(0, 200);
    EXPECT_EQ(flood.out.substr(flood.out.size() - 3), " 1\n");
}

TEST_F(CliData, GetAndSet) {
    ASSERT_EQ(Cli("init").status, 0);
    struct Case {
        const char* args;
        int status;
        const char* key;
        const char* shown;
    } cases[] = {
        {"set TimeOut 2000", 0, "TimeOut", "2000"},
        {"set TimeOut 100", 1, "TimeOut", "2000"},
        {"set NoRepeats 21", 1, "NoRepeats", "2"},
        {"set NoRepeats 20", 0, "NoRepeats", "20"},
        {"set autoDownload yes", 0, "autoDownload", "1"},
        {"set autoDownload maybe", 1, "autoDownload", "1"},
        {"set AutoDownloadTime 01:30", 0, "AutoDownloadTime", "01:30"},
        {"set AutoDownloadBaseTime 25:00", 1, "AutoDownloadBaseTime", "00:00"},
        {"set RepOptions 5", 0, "RepOptions", "5"},
        {"set RepOptions 9", 1, "RepOptions", "5"},
        {"set PortName /dev/ttyUSB0", 0, "COMPort", "1"},
        {"set Unknown 1", 1, "PortName", "/dev/ttyUSB0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Cli(c.args).status, c.status) << c.args;
        const CliRun r = Cli(std::string("get ") + c.key);
        EXPECT_EQ(r.status, 0) << c.key;
        EXPECT_EQ(r.out, std::string(c.shown) + "\n") << c.args;
    }
    EXPECT_EQ(Sql("select val from Params where Name='AutoDownloadTime';"), "5400\n");
    EXPECT_EQ(Cli("get NoSuchKey").status, 1);
}

TEST_F(CliData, RefusesADirectoryInUse) {
    ASSERT_EQ(Cli("init").status, 0);
    {
        quillo::TInstanceGuard running;  // stands for the desktop program working on the directory
        std::string error;
        ASSERT_EQ(running.Acquire(dir_.string(), error), quillo::TInstanceGuard::Result::Acquired) << error;
        EXPECT_EQ(Cli("devices").status, 3);
        EXPECT_EQ(Cli("set TimeOut 1000").status, 3);
        EXPECT_EQ(RunCli("types").status, 0);  // the catalogue needs no data directory
    }
    EXPECT_EQ(Cli("devices").status, 0);
}

// A cron job and a login shell differ in their session runtime folder; a symbolic link or a bind
// mount is another path to the same directory. None of them may work beside a program that is
// already working there.
TEST_F(CliData, RefusesADirectoryInUseWhateverTheEnvironmentOrPath) {
    ASSERT_EQ(Cli("init").status, 0);
    quillo::testutil::TempDir aside("quillo-cli-paths-");
    const fs::path link = aside.path() / "link", mnt = aside.path() / "mnt", runA = aside.path() / "run-a",
                   runB = aside.path() / "run-b";
    fs::create_directory_symlink(dir_, link);
    fs::create_directories(mnt);
    fs::create_directories(runA);
    fs::create_directories(runB);
    setenv("XDG_RUNTIME_DIR", runA.c_str(), 1);
    const std::string cli = std::string("'") + QUILLO_CLI_PATH + "'";
    const std::string inRunB = "env XDG_RUNTIME_DIR='" + runB.string() + "' " + cli;
    // The bind mount lives in a mount namespace of its own, gone with the command.
    const bool canBind = quillo::testutil::RunShell("unshare --mount true 2>/dev/null").status == 0;
    const std::string viaBind = "unshare --mount --propagation private sh -c \"mount --bind '" +
                                dir_.string() + "' '" + mnt.string() + "' && exec " + inRunB + " -b '" +
                                mnt.string() + "' ";
    struct Case {
        const char* what;
        std::string command;
        bool needsBind;
    } cases[] = {
        {"other runtime folder", inRunB + " -b '" + dir_.string() + "' set TimeOut 1000", false},
        {"no runtime folder",
         "env -u XDG_RUNTIME_DIR " + cli + " -b '" + dir_.string() + "' set TimeOut 1000", false},
        {"symbolic link", inRunB + " -b '" + link.string() + "' set TimeOut 1000", false},
        {"bind mount", viaBind + "set TimeOut 1000\"", true},
    };
    {
        quillo::TInstanceGuard running;
        std::string error;
        ASSERT_EQ(running.Acquire(dir_.string(), error), quillo::TInstanceGuard::Result::Acquired) << error;
        for (const Case& c : cases) {
            if (canBind || !c.needsBind) {
                EXPECT_EQ(quillo::testutil::RunShell(c.command + " 2>/dev/null").status, 3) << c.what;
            }
        }
        EXPECT_EQ(Sql("select val from Params where Name='TimeOut';"), "500\n");
    }
    // Free again: each way in works.
    for (const Case& c : cases) {
        if (canBind || !c.needsBind) {
            EXPECT_EQ(quillo::testutil::RunShell(c.command + " 2>/dev/null").status, 0) << c.what;
        }
    }
    unsetenv("XDG_RUNTIME_DIR");
    if (!canBind) RecordProperty("bind_mount", "not permitted here; that case was left out");
}

// A write-protected main.mdb is opened for reading without a word from SQLite: what reads keeps
// working, and a command that stores something fails with the reason instead of exiting 0 with
// nothing stored. In a write-protected data directory the database cannot be opened at all.
TEST_F(CliData, WriteProtectedConfigurationIsNeverReportedAsStored) {
    ASSERT_EQ(Cli("init").status, 0);
    Sql("insert into PhDevs (IDPhDev,IDType,Adr,DelFlag,DateAdd,DateDel,Name,SN) values "
        "(1,5,7,0,45000,0,'Boiler',0);"
        "insert into LogDevs (DelFlag,UState,IDLogDev,IDPhDev,IDReg,Name,IDInDev,StdPoint,PosPoint,PhUnit,"
        "MinValue,MaxValue,NoCol) values (0,0,65537,1,1,'Flow',-1,0,10,'°C',0,0,0),"
        "(0,0,65538,1,2,'Return',-1,0,10,'°C',0,0,0);"
        "insert into Groups values (1,'Hall',0); insert into GroupDevs values (1,65537);");
    const std::string before = ReadFileText(dir_ / "main.mdb");
    const std::string asUser = quillo::testutil::WithoutWriteOverride();
    struct Case {
        const char* args;
        int status;
    } cases[] = {
        {"devices", 0},
        {"groups", 0},
        {"get TimeOut", 0},
        {"set TimeOut 1000", 1},
        {"set PortName /dev/ttyUSB0", 1},
        {"group-add Hall 65538", 1},
        {"group-add Yard 65538", 1},
        {"group-remove Hall", 1},
    };
    {
        quillo::testutil::WriteProtected protect({dir_ / "main.mdb"});
        for (const Case& c : cases) {
            const CliRun r = CliErr(c.args, asUser);
            EXPECT_EQ(r.status, c.status) << c.args << ": " << r.out;
            if (c.status != 0) {
                EXPECT_NE(r.out.find("main.mdb"), std::string::npos) << c.args << ": " << r.out;
            }
        }
    }
    EXPECT_EQ(ReadFileText(dir_ / "main.mdb"), before);
    {
        quillo::testutil::WriteProtected protect({dir_});
        const CliRun r = CliErr("set TimeOut 1000", asUser);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.out.find("main.mdb"), std::string::npos) << r.out;
    }
    EXPECT_EQ(Sql("select val from Params where Name='TimeOut';"), "500\n");
    EXPECT_EQ(Sql("select count(*) from GroupDevs;"), "1\n");
}

// --baud, --timeout and --retries once took negative, zero and nonsense values. They are checked
// as the settings page checks them, -BMT lifting the lower limit of the time-out as it does for
// the desktop program; a wrong value is a usage error before anything else happens.
TEST_F(CliData, OverridesAreCheckedAsTheSettingsPage) {
    ASSERT_EQ(Cli("init").status, 0);
    struct Case {
        const char* options;
        int status;
    } cases[] = {
        {"--timeout -5", 2},
        {"--timeout=-5", 2},
        {"--timeout 0", 2},
        {"--timeout 149", 2},
        {"--timeout 150001", 2},
        {"--timeout 1e3", 2},
        {"--timeout fast", 2},
        {"--retries 0", 2},
        {"--retries -1", 2},
        {"--retries 21", 2},
        {"--baud 0", 2},
        {"--baud -9600", 2},
        {"--baud 14400", 2},
        {"--baud fast", 2},
        {"-BMT --timeout 0", 2},
        {"-BMT --timeout 150001", 2},
        {"--timeout 150 --retries 20 --baud 1200", 0},
        {"--timeout 150000 --retries 1 --baud 115200", 0},
        {"-BMT --timeout 100", 0},
        {"--BMT --timeout 1", 0},
        {"-BMT", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Cli(std::string(c.options) + " devices").status, c.status) << c.options;
    const CliRun r = CliErr("--timeout -5 devices");
    EXPECT_NE(r.out.find("\"-5\" of --timeout"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("150000"), std::string::npos) << r.out;
}

// A download from before the loggers' first time (or at or after the end of their clock's range)
// used to fetch nothing and report success: it is a usage error naming the range.
TEST_F(CliData, DownloadStartOutsideTheLoggerTimeRange) {
    ASSERT_EQ(Cli("init").status, 0);
    struct Case {
        const char* from;
        int status;  // 1: accepted, then no port is configured
    } cases[] = {
        {"1999-12-31 23:59:59", 2}, {"1970-01-01 00:00:00", 2}, {"2110-01-01 00:00:00", 2},
        {"2200-06-01 00:00:00", 2}, {"2000-01-01 00:00:00", 1}, {"2109-12-31 23:59:59", 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Cli(std::string("download --from '") + c.from + "'").status, c.status) << c.from;
    const CliRun r = CliErr("download --from '1999-12-31 23:59:59'");
    EXPECT_NE(r.out.find("2000-01-01 00:00:00"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("2110-01-01 00:00:00"), std::string::npos) << r.out;
}
