#pragma once

// The central archive's schema on the server: made and upgraded by one call, checked by every
// program that talks to the server, and the rights of the two roles a site and a report use.

#include <string>

#include "archive/Pg.h"
#include "core/DateTime.h"

namespace quillo::archive {

// The schema version this program writes and reads.
inline constexpr int kArchiveSchemaVersion = 2;

struct ArchiveRoles {
    std::string site = "quillo_site";      // inserts its own site's rows, moves its own marks
    std::string reader = "quillo_reader";  // reads everything
};

// A role name as the server takes it without quoting; empty when fit, else the reason.
std::string RoleNameProblem(const std::string& name);

// Makes or upgrades the schema and (re)grants the roles' rights, all in one transaction.
// Running it again changes nothing. Empty on success, else the reason.
std::string SetupArchive(PgConnection& conn, const ArchiveRoles& roles);

// The server's schema version: 0 when the archive was never set up, -1 on failure (reason in error).
int ServerSchemaVersion(PgConnection& conn, std::string& error);

// Empty when the server holds this program's schema version, else the reason to show.
std::string CheckSchemaVersion(PgConnection& conn);

// A local time as the records' time column holds it ("yyyy-mm-dd hh:mm:ss.zzz"; the month files'
// times are local wall-clock times, without a zone).
std::string ServerTime(TDateTime time);

// Makes the partition of the month holding the date (a no-op when it exists). Empty or the reason.
std::string EnsureMonthPartition(PgConnection& conn, int year, int month);

}  // namespace quillo::archive
