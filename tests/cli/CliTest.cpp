#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct CliRun {
    int status = -1;
    std::string out;
};

CliRun RunCli(const std::string& args) {
    CliRun r;
    const std::string cmd = std::string("'") + QUILLO_CLI_PATH + "' " + args + " 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return r;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    const int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

std::vector<std::string> Lines(const std::string& s) {
    std::vector<std::string> lines;
    std::istringstream in(s);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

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
    EXPECT_EQ(RunCli("--help").status, 0);
}
