#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/CmdParms.h"

using namespace quillo;

namespace {
const std::string kCwd = "/home/user/work";
}

TEST(CmdParms, EmptyCommandLineKeepsDefaults) {
    TcmdParms p({}, kCwd);
    ASSERT_EQ(p.Parse(), 0);
    EXPECT_EQ(p.BaudRate, 9600);
    EXPECT_FALSE(p.ViewMode);
    EXPECT_EQ(p.Repetitions, 2);
    EXPECT_EQ(p.DataDir, "./bases/");
    EXPECT_FALSE(p.ExtraMessages);
    EXPECT_FALSE(p.HiSpeedLog);
    EXPECT_FALSE(p.NoMinTimeout);
    EXPECT_EQ(p.ReservedCount, 20);
}

TEST(CmdParms, Cases) {
    struct Case {
        std::vector<std::string> args;
        int result;
        int baud, repetitions, reserved;
        std::string dataDir;
    } cases[] = {
        // option words are whole and case-sensitive
        {{"-bases"}, -1, 9600, 2, 20, "./bases/"},
        {{"/b"}, -1, 9600, 2, 20, "./bases/"},
        {{"-hsl"}, -1, 9600, 2, 20, "./bases/"},
        {{"-B", "19200"}, 0, 19200, 2, 20, "./bases/"},
        {{"-B", "115200"}, 0, 115200, 2, 20, "./bases/"},
        {{"-B", "14400"}, -1, 0, 2, 20, "./bases/"},
        {{"-B", "fast"}, -1, 9600, 2, 20, "./bases/"},
        {{"-B"}, -1, 9600, 2, 20, "./bases/"},
        {{"-B", "9600x"}, -1, 9600, 2, 20, "./bases/"},
        {{"-R", "0"}, -1, 9600, 0, 20, "./bases/"},
        {{"-R", "11"}, -1, 9600, 11, 20, "./bases/"},
        {{"-R", "10"}, 0, 9600, 10, 20, "./bases/"},
        {{"-R", "1"}, 0, 9600, 1, 20, "./bases/"},
        {{"-R", "+5"}, 0, 9600, 5, 20, "./bases/"},
        {{"-r", "300"}, 0, 9600, 2, 300, "./bases/"},
        {{"-r", "301"}, -1, 9600, 2, 301, "./bases/"},
        {{"-r", "0"}, -1, 9600, 2, 0, "./bases/"},
        // -b: absolute, trailing slash, letter case kept; last argument ignored
        {{"-b"}, 0, 9600, 2, 20, "./bases/"},
        {{"-b", "/srv/Data"}, 0, 9600, 2, 20, "/srv/Data/"},
        {{"-b", "/srv/Data/"}, 0, 9600, 2, 20, "/srv/Data/"},
        {{"-b", "Logs"}, 0, 9600, 2, 20, "/home/user/work/Logs/"},
        {{"-b", "../Other Dir"}, 0, 9600, 2, 20, "/home/user/Other Dir/"},
        {{"-b", "/srv//a/./b"}, 0, 9600, 2, 20, "/srv/a/b/"},
        // fields set before an error keep their values
        {{"-B", "38400", "-R", "3", "-X"}, -1, 38400, 3, 20, "./bases/"},
        {{"-B", "1200", "-R", "4", "-r", "7", "-b", "db"}, 0, 1200, 4, 7, "/home/user/work/db/"},
    };
    for (const auto& c : cases) {
        TcmdParms p(c.args, kCwd);
        std::string label;
        for (const auto& a : c.args) label += a + " ";
        EXPECT_EQ(p.Parse(), c.result) << label;
        EXPECT_EQ(p.BaudRate, c.baud) << label;
        EXPECT_EQ(p.Repetitions, c.repetitions) << label;
        EXPECT_EQ(p.ReservedCount, c.reserved) << label;
        EXPECT_EQ(p.DataDir, c.dataDir) << label;
    }
}

TEST(CmdParms, Flags) {
    TcmdParms p({"-V", "-m", "-HSL", "-BMT"}, kCwd);
    ASSERT_EQ(p.Parse(), 0);
    EXPECT_TRUE(p.ViewMode);
    EXPECT_TRUE(p.ExtraMessages);
    EXPECT_TRUE(p.HiSpeedLog);
    EXPECT_TRUE(p.NoMinTimeout);
}

TEST(CmdParms, HelpTextIsTheFixedPolishText) {
    TcmdParms p;
    const std::string& h = p.HelpText;
    EXPECT_EQ(h.rfind("Parametry:\n\r -B [BaudRate] - prędkość transmisji {9600}\n\r", 0), 0u);
    EXPECT_NE(h.find("\n\r -b [BasesDir] - katalog baz danych {.\\bases\\}\n\r"), std::string::npos);
    EXPECT_NE(h.find(" -R [1..10] - liczba powtórzeń zapytań ModBus {2}"), std::string::npos);
    EXPECT_EQ(h.find("-r "), std::string::npos);  // the reserved option is not listed
    EXPECT_EQ(h.substr(h.size() - 15), "(150ms) {False}");
    size_t separators = 0;
    for (size_t i = h.find("\n\r"); i != std::string::npos; i = h.find("\n\r", i + 2)) ++separators;
    EXPECT_EQ(separators, 8u);
    EXPECT_EQ(h.find("\r\n"), std::string::npos);
}
