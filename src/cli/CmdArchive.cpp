// archive setup, archive join: the central archive on a PostgreSQL server.

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "CliCommon.h"
#include "archive/ArchiveForward.h"
#include "archive/ArchiveJoin.h"
#include "archive/ArchiveSchema.h"
#include "archive/ArchiveSites.h"
#include "core/Tr.h"
#include "model/Params.h"

namespace quillo::cli {
namespace {

// The server as given on the command line, refused before any contact when it could end up
// stored or shown with a password.
bool ServerUsable(const std::string& server) {
    // ServerTextProblem gives a non-empty message when the server text is refused; the message is
    // shown as it is, and the false result makes the caller exit with kExitUsage before any
    // connection is tried.
    if (const std::string problem = archive::ServerTextProblem(server); !problem.empty()) {
        Fail(problem);
        return false;
    }
    return true;
}

// Every argument is checked before the server is contacted, so a bad server or role name ends with
// kExitUsage. Only failures after that point, such as connecting or creating the tables and roles,
// end with kExitFailure.
int RunSetup(const std::string& server, const archive::ArchiveRoles& roles) {
    if (!ServerUsable(server)) return kExitUsage;
    // Both role names go through the same check by looping over pointers to them; the first
    // refused name stops the run.
    for (const std::string* name : {&roles.site, &roles.reader})
        if (const std::string problem = archive::RoleNameProblem(*name); !problem.empty()) {
            Fail(problem);
            return kExitUsage;
        }
    archive::PgConnection conn(server);
    if (!conn.IsOpen()) {
        Fail(trf("Cannot reach the archive server: %s", conn.Error().c_str()));
        return kExitFailure;
    }
    // SetupArchive reports success with an empty string and failure with a message, which is
    // wrapped for the user.
    if (const std::string problem = archive::SetupArchive(conn, roles); !problem.empty()) {
        Fail(trf("The archive could not be set up: %s", problem.c_str()));
        return kExitFailure;
    }
    std::printf("%s\n", trf("The archive is set up (schema version %d; roles %s and %s).",
                            archive::kArchiveSchemaVersion, roles.site.c_str(), roles.reader.c_str())
                            .c_str());
    return kExitOk;
}

int RunJoin(Session& s, const std::string& server, const std::string& site, bool reader) {
    if (!ServerUsable(server)) return kExitUsage;
    // True when both options or neither are given. For example, site "north" with --reader gives
    // false == false, and an empty site without --reader gives true == true. Exactly one of the
    // two passes.
    if (site.empty() == !reader) {
        Fail(tr("Give either --site or --reader."));
        return kExitUsage;
    }
    if (s.Open(false, true) < 0) return kExitFailure;
    // A reader joins without a site name, and this branch returns before JoinArchive is reached.
    if (reader) {
        if (const std::string problem = archive::JoinArchiveAsReader(s.Bundle().Params(), server);
            !problem.empty()) {
            Fail(problem);
            return kExitFailure;
        }
        std::printf("%s\n", tr("Joined the archive as a reader.").c_str());
        return kExitOk;
    }
    // An empty error means success; siteId is printed next to the given name.
    const archive::JoinResult joined = archive::JoinArchive(s.Bundle().Params(), server, site);
    if (!joined.error.empty()) {
        Fail(joined.error);
        return kExitFailure;
    }
    std::printf("%s\n",
                trf("Joined the archive as site %s (%s).", site.c_str(), joined.siteId.c_str()).c_str());
    return kExitOk;
}

// One line per site: name, newest record, backlog and when the site reported it ("-": none).
int RunSites(Session& s) {
    if (s.Open(false) < 0) return kExitFailure;
    // An empty server text is taken to mean this data directory never joined an archive.
    const std::string server = s.Bundle().Params().ArchiveServer();
    if (server.empty()) {
        Fail(tr("This data directory has not joined an archive (quillo-cli archive join)."));
        return kExitFailure;
    }
    archive::PgConnection conn(server);
    if (!conn.IsOpen()) {
        Fail(trf("Cannot reach the archive server: %s", conn.Error().c_str()));
        return kExitFailure;
    }
    // The schema version is checked before the sites are listed. ListSites runs only when that
    // check passed and writes into the same error string, so the single test below covers both
    // steps.
    std::string error = archive::CheckSchemaVersion(conn);
    const std::vector<archive::SiteInfo> sites =
        error.empty() ? archive::ListSites(conn, error) : std::vector<archive::SiteInfo>{};
    if (!error.empty()) {
        Fail(error);
        return kExitFailure;
    }
    auto orDash = [](const std::string& text) { return text.empty() ? std::string("-") : text; };
    // The std::to_string temporary lives until the end of the full printf expression, so its
    // c_str() stays valid for the call. A site with no backlog value prints "-".
    for (const archive::SiteInfo& site : sites)
        std::printf("%s\t%s\t%s\t%s\n", site.name.c_str(), orDash(site.lastRecord).c_str(),
                    site.backlog ? std::to_string(*site.backlog).c_str() : "-",
                    orDash(site.backlogAt).c_str());
    return kExitOk;
}

// One line per month file, then the total.
void PrintMonths(const archive::ForwardResult& result, bool forwarded) {
    std::int64_t total = 0;
    for (const archive::MonthBacklog& m : result.months) {
        // The same count goes into the row and the total: sent after a forward, waiting for a
        // status. For example, sent counts of 40 and 2 print a total of 42.
        const std::int64_t shown = forwarded ? m.sent : m.waiting;
        total += shown;
        // Months with records of loggers that have no serial number get a third column stating how
        // many.
        if (m.unknown > 0)
            std::printf(
                "%s\t%lld\t%s\n", m.file.c_str(), static_cast<long long>(shown),
                trf("%lld records of loggers without a serial number", static_cast<long long>(m.unknown))
                    .c_str());
        else
            std::printf("%s\t%lld\n", m.file.c_str(), static_cast<long long>(shown));
    }
    // The total line is printed even when there are no months, and then it shows 0.
    std::printf("%s\t%lld\n", tr("total").c_str(), static_cast<long long>(total));
}

// On an opened session.
int ArchiveWalk(Session& s, bool forward) {
    std::string problem;
    // ConnectJoined fills problem when it returns no connection.
    std::optional<archive::PgConnection> conn = archive::ConnectJoined(s.Bundle(), problem);
    if (!conn) {
        Fail(problem);
        return kExitFailure;
    }
    // Both walks return a ForwardResult, so one printer serves forward and status.
    const archive::ForwardResult result =
        forward ? archive::ForwardArchive(s.Bundle(), *conn) : archive::ArchiveBacklog(s.Bundle(), *conn);
    // The months are printed before the error test, so the rows reached are shown even when the
    // walk stopped part way.
    PrintMonths(result, forward);
    if (!result.error.empty()) {
        Fail(forward ? trf("Forwarding stopped; the rest is sent by the next run: %s", result.error.c_str())
                     : result.error);
        return kExitFailure;
    }
    return kExitOk;
}

// ArchiveWalk expects an opened session; this wrapper opens it first, while ForwardIfJoined calls
// ArchiveWalk on a session its caller already opened.
int RunArchiveWalk(Session& s, bool forward) {
    if (s.Open(false) < 0) return kExitFailure;
    return ArchiveWalk(s, forward);
}

}  // namespace

// A data directory not joined as a site makes this a success, so a caller that always forwards
// does not fail because of it.
int ForwardIfJoined(Session& s) {
    return archive::JoinedAsSite(s.Bundle()) ? ArchiveWalk(s, true) : kExitOk;
}

void AddArchiveCommands(CLI::App& app) {
    // Option values live as long as the program: the actions run after parsing.
    static std::string server, site;
    static bool reader = false;
    // default_str below shows the values roles holds at registration as the defaults in help.
    static archive::ArchiveRoles roles;
    CLI::App* archive = app.add_subcommand("archive", tr("The central archive on a PostgreSQL server"));
    // CLI11 then requires exactly one of setup, join, sites, forward and status after "archive".
    archive->require_subcommand(1);
    const std::string serverHelp =
        tr("The server: a libpq connection string or URI, without a password (~/.pgpass or a service file "
           "holds it)");
    CLI::App* setup = archive->add_subcommand(
        "setup", tr("Create or upgrade the archive's tables and roles on the server"));
    setup->add_option("--server", server, serverHelp)->required();
    setup->add_option("--site-role", roles.site, tr("The role whose members forward a site's records"))
        ->default_str(roles.site);
    setup->add_option("--reader-role", roles.reader, tr("The role whose members read the archive"))
        ->default_str(roles.reader);
    // Setup uses no data directory, so the lambda ignores its Session.
    OnCommand(
        setup, [](Session&) { return RunSetup(server, roles); }, DataDirUse::None);
    CLI::App* join = archive->add_subcommand("join", tr("Join this data directory to the archive as a site"));
    join->add_option("--server", server, serverHelp)->required();
    join->add_option("--site", site, tr("The site's name on the server"));
    join->add_flag("--reader", reader, tr("Join only to make reports of the sites; forward nothing"));
    OnCommand(join, [](Session& s) { return RunJoin(s, server, site, reader); });
    OnCommand(archive->add_subcommand(
                  "sites", tr("List the archive's sites with their newest record and their backlog")),
              [](Session& s) { return RunSites(s); });
    // Forward and status share one walk and differ only in the flag passed.
    OnCommand(archive->add_subcommand("forward",
                                      tr("Send the records the archive server does not hold yet, and the "
                                         "configuration")),
              [](Session& s) { return RunArchiveWalk(s, true); });
    OnCommand(
        archive->add_subcommand("status", tr("Show how many records of each month file wait to be sent")),
        [](Session& s) { return RunArchiveWalk(s, false); });
}

}  // namespace quillo::cli
