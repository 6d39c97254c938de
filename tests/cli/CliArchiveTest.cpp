// quillo-cli archive setup and join against a throwaway server (one per test program).

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "archive/Pg.h"
#include "common/PgTestServer.h"
#include "common/TestProcess.h"

namespace fs = std::filesystem;
using quillo::testutil::PgTestServer;
using quillo::testutil::RunShell;
using quillo::testutil::ShellRun;

namespace {

class CliArchive : public ::testing::Test {
protected:
    void SetUp() override {
        PgTestServer& server = PgTestServer::Instance();
        if (server.Missing()) GTEST_SKIP() << server.Problem();
        ASSERT_TRUE(server.Started()) << server.Problem();
        const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        server_ = server.NewDatabase("cli_" + std::to_string(std::hash<std::string>{}(name) % 100000));
        ASSERT_FALSE(server_.empty());
        dir_ = fs::temp_directory_path() / ("quillo-cli-archive-" + name);
        fs::remove_all(dir_);
        ASSERT_EQ(Cli("init").status, 0);
    }
    void TearDown() override { fs::remove_all(dir_); }
    // Standard error after standard output, so that a test sees both.
    ShellRun Cli(const std::string& args) {
        return RunShell(std::string("'") + QUILLO_CLI_PATH + "' -b '" + dir_.string() + "' " + args +
                        " 2>&1");
    }
    std::string Param(const std::string& name) {
        return RunShell("sqlite3 '" + (dir_ / "main.mdb").string() +
                        "' \"SELECT val FROM Params WHERE Name = '" + name + "'\"")
            .out;
    }
    std::string server_;
    fs::path dir_;
};

TEST_F(CliArchive, SetupThenJoinKeepsTheSiteIdentity) {
    EXPECT_EQ(Cli("archive setup --server '" + server_ + "'").status, 0);
    EXPECT_EQ(Cli("archive setup --server '" + server_ + "'").status, 0);
    const ShellRun joined = Cli("archive join --server '" + server_ + "' --site 'Plant A'");
    ASSERT_EQ(joined.status, 0) << joined.out;
    const std::string id = Param("ArchiveSiteId");
    EXPECT_EQ(id.size(), 37u) << id;  // a UUID and the line end
    EXPECT_NE(joined.out.find(id.substr(0, 36)), std::string::npos) << joined.out;
    EXPECT_EQ(Param("ArchiveServer"), server_ + "\n");
    EXPECT_EQ(Param("ArchiveSite"), "Plant A\n");

    // Joining again (renamed) keeps the identity, and the server knows the site under its new name.
    ASSERT_EQ(Cli("archive join --server '" + server_ + "' --site 'Plant B'").status, 0);
    EXPECT_EQ(Param("ArchiveSiteId"), id);
    EXPECT_EQ(Param("ArchiveSite"), "Plant B\n");
    quillo::archive::PgConnection conn(server_);
    const quillo::archive::PgResult sites = conn.Exec("SELECT site_id || '/' || name FROM sites");
    ASSERT_TRUE(sites.Ok() && sites.Rows() == 1) << sites.Error();
    EXPECT_EQ(*sites.Value(0, 0), id.substr(0, 36) + "/Plant B");
}

TEST_F(CliArchive, ExitStatusAndReasons) {
    const std::string unreachable = "host=" + dir_.string() + " dbname=none";
    struct Case {
        std::string args;
        int status;
        std::string said;  // a part of what the run prints
    };
    const Case cases[] = {
        {"archive join --server '" + server_ + "' --site A", 1, "archive setup"},  // no archive yet
        {"archive setup --server '" + unreachable + "'", 1, "Cannot reach the archive server"},
        {"archive join --server '" + unreachable + "' --site A", 1, "Cannot reach the archive server"},
        {"archive setup --server 'postgresql://u:Secret1@localhost/db'", 2, "~/.pgpass"},
        {"archive join --server 'host=x password=Secret1' --site A", 2, "~/.pgpass"},
        {"archive setup --server '" + server_ + "' --reader-role 'Bad Name'", 2, "role name"},
        {"archive setup", 2, "--server"},
        {"archive join --server '" + server_ + "'", 2, "--site"},
        {"archive", 2, ""},
    };
    for (const Case& c : cases) {
        const ShellRun r = Cli(c.args);
        EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.out;
        EXPECT_NE(r.out.find(c.said), std::string::npos) << c.args << "\n" << r.out;
        EXPECT_EQ(r.out.find("Secret1"), std::string::npos) << r.out;
    }
    // Nothing of a refused join is kept, the password least of all.
    EXPECT_EQ(Param("ArchiveServer"), "");
    EXPECT_EQ(RunShell("grep -c Secret1 '" + (dir_ / "main.mdb").string() + "'").out, "0\n");
}

}  // namespace
