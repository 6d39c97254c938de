#pragma once

// A data directory of its own for a test, quillo-cli run on it with an argument vector (no shell
// between: what a test passes is what the program gets), and a fresh load of its main.mdb.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ZtrGen.h"
#include "common/LoggerFile.h"
#include "common/TestFiles.h"
#include "model/Bundle.h"
#include "model/TypeCatalog.h"

namespace quillo::testutil {

struct CliResult {
    int status = -1;  // exit status, -1 when it did not exit normally
    std::string out, err;
};

inline std::vector<std::string> SplitLines(const std::string& s) {
    std::vector<std::string> lines;
    std::istringstream in(s);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

class CliDataDir : public ::testing::Test {
protected:
    void SetUp() override {
        root_ =
            std::filesystem::temp_directory_path() /
            (std::string("quillo-cli-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(root_);
        std::filesystem::create_directories(root_);
        dir_ = root_ / "bases";
        ASSERT_EQ(Cli({"init"}).status, 0);
    }
    void TearDown() override { std::filesystem::remove_all(root_); }

    // quillo-cli -b DIR args..., its output through files beside the data directory.
    CliResult Cli(const std::vector<std::string>& args) {
        const std::string out = (root_ / "out").string(), err = (root_ / "err").string();
        const pid_t pid = fork();
        if (pid == 0) {
            if (!std::freopen(out.c_str(), "w", stdout) || !std::freopen(err.c_str(), "w", stderr))
                _exit(126);
            std::vector<std::string> all{QUILLO_CLI_PATH, "-b", dir_.string()};
            all.insert(all.end(), args.begin(), args.end());
            std::vector<char*> argv;
            for (auto& a : all) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(QUILLO_CLI_PATH, argv.data());
            _exit(127);
        }
        CliResult r;
        int status = 0;
        if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) r.status = WEXITSTATUS(status);
        r.out = ReadFileText(out);
        r.err = ReadFileText(err);
        return r;
    }

    // The configuration as the next run of either program finds it.
    std::unique_ptr<TMainDBParamsV4> Load() {
        auto bundle = std::make_unique<TMainDBParamsV4>(*types_, dir_.string() + "/", false);
        EXPECT_EQ(bundle->OpenOrCreate(), TMainDBParamsV4::OpenResult::Opened);
        EXPECT_EQ(bundle->LoadAll(), 0);
        return bundle;
    }

    std::filesystem::path root_, dir_;
    std::unique_ptr<TTypeListV4> types_ = TTypeListV4::BuildTypes();
};

// A data directory with one logger (device 1, four channels) and its records, brought in as a
// drive's data file is.
class CliLoggerDir : public CliDataDir {
protected:
    void SetUp() override {
        CliDataDir::SetUp();
        const auto drive = root_ / "drive";
        ASSERT_EQ(ztrgen::GenerateFromDescription(LoggerFile().Description(), drive).size(), 1u);
        ASSERT_EQ(Cli({"import", drive.string()}).status, 0);
        for (const auto& line : SplitLines(Cli({"devices"}).out))
            if (line.rfind("C\t", 0) == 0) channels_.push_back(line.substr(2, line.find('\t', 2) - 2));
        ASSERT_EQ(channels_.size(), 4u);
    }
    std::vector<std::string> channels_;  // identifiers as the listing prints them
};

}  // namespace quillo::testutil
