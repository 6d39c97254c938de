#pragma once

// A throwaway PostgreSQL server for one test program: a cluster made by initdb in a temporary
// folder, listening only on a Unix socket in that folder, stopped and removed at the end. As
// root, initdb refuses to run, so the cluster then belongs to the postgres system user. Its
// superuser is quillo_admin, trusted on the socket (nothing else can reach it).

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "archive/Pg.h"
#include "common/TestProcess.h"

namespace quillo::testutil {

class PgTestServer {
public:
    // The server of this test program, started on first use; check Started().
    static PgTestServer& Instance() {
        static PgTestServer server;
        return server;
    }

    bool Started() const { return started_; }
    // Why there is no server (no PostgreSQL programs, or they failed, with their output).
    const std::string& Problem() const { return problem_; }
    // True when the machine has no PostgreSQL server programs at all (tests then skip).
    bool Missing() const { return bin_.empty(); }
    // A connection string for a database of the cluster as the given role.
    std::string ConnInfo(const std::string& db = "postgres", const std::string& user = "quillo_admin") const {
        return "host=" + dir_ + " dbname=" + db + " user=" + user;
    }
    std::string Dir() const { return dir_; }
    // Makes a fresh database for one test (each test starts from nothing); its connection string,
    // empty on failure. The name is the test's own constant.
    std::string NewDatabase(const std::string& name) {
        archive::PgConnection admin(ConnInfo());
        admin.Exec("DROP DATABASE IF EXISTS " + name + " WITH (FORCE)");
        return admin.Exec("CREATE DATABASE " + name).Ok() ? ConnInfo(name) : std::string();
    }

    // The name of a test's own database: the prefix and a number from the test's name (each test
    // starts from nothing, and names stay short and unquoted).
    static std::string DatabaseFor(const std::string& prefix, const std::string& testName) {
        return prefix + std::to_string(std::hash<std::string>{}(testName) % 100000);
    }

    ~PgTestServer() {
        if (started_)
            RunShell(AsOwner() + bin_ + "/pg_ctl -D " + dir_ + "/data -m immediate -w stop >/dev/null 2>&1");
        if (!dir_.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(dir_, ec);
        }
    }
    PgTestServer(const PgTestServer&) = delete;
    PgTestServer& operator=(const PgTestServer&) = delete;

    // Stops and starts the server again (a test of what a site does while it is away); true on success.
    bool Stop() {
        return RunShell(AsOwner() + bin_ + "/pg_ctl -D " + dir_ + "/data -m fast -w stop 2>&1").status == 0;
    }
    bool Restart() { return StartServer().status == 0; }

private:
    PgTestServer() {
        bin_ = FindBin();
        if (bin_.empty()) {
            problem_ = "no PostgreSQL server programs (initdb, pg_ctl) are installed";
            return;
        }
        // Short: the socket path must fit sockaddr_un.
        char tmpl[] = "/tmp/qpgXXXXXX";
        if (!mkdtemp(tmpl)) {
            problem_ = "no temporary folder";
            return;
        }
        dir_ = tmpl;
        if (geteuid() == 0) RunShell("chown postgres: " + dir_);
        const ShellRun init = RunShell(AsOwner() + bin_ + "/initdb -D " + dir_ +
                                       "/data -U quillo_admin -A trust -E UTF8 --locale=C --no-sync 2>&1");
        if (init.status != 0) {
            problem_ = "initdb failed: " + init.out;
            return;
        }
        const ShellRun start = StartServer();
        if (start.status != 0) {
            problem_ = "pg_ctl start failed: " + start.out + RunShell("cat " + dir_ + "/log").out;
            return;
        }
        started_ = true;
    }

    ShellRun StartServer() const {
        return RunShell(AsOwner() + bin_ + "/pg_ctl -D " + dir_ + "/data -l " + dir_ + "/log -w -o \"-k " +
                        dir_ + " -c listen_addresses='' -c fsync=off\" start 2>&1");
    }

    std::string AsOwner() const { return geteuid() == 0 ? "runuser -u postgres -- " : ""; }

    // Debian keeps the server programs in a versioned folder, outside PATH.
    static std::string FindBin() {
        namespace fs = std::filesystem;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator("/usr/lib/postgresql", ec)) {
            const fs::path bin = entry.path() / "bin";
            if (fs::exists(bin / "initdb", ec) && fs::exists(bin / "pg_ctl", ec)) return bin.string();
        }
        return {};
    }

    std::string bin_, dir_, problem_;
    bool started_ = false;
};

}  // namespace quillo::testutil
