#pragma once

// Joining a data directory to a central archive: the site's identity, kept in main.mdb, and its
// registration on the server.

#include <string>

#include "archive/Pg.h"

namespace quillo {
class TParams;
}

namespace quillo::archive {

// Empty when the connection string or URI may be stored, else the reason: one that libpq cannot
// read, or one that carries a password (libpq's password or service file holds that).
std::string ServerTextProblem(const std::string& conninfo);

// A new random (version 4) UUID in its text form; empty when no randomness was to be had.
std::string NewSiteId();

struct JoinResult {
    std::string error;   // empty on success
    std::string siteId;  // the site's UUID (also when joining failed after it was made)
};

// Registers the site on the server under the name, or renames it there (a name another site
// has is refused). Empty on success, else the reason to show.
std::string RegisterSite(PgConnection& conn, const std::string& siteId, const std::string& siteName);

// Joins the data directory whose parameters are given: makes its UUID when it has none (stored
// before the server is asked, so that a retried join keeps it), registers the site under the
// name on the server, then stores the server and the name. The server must hold this program's
// schema version.
JoinResult JoinArchive(TParams& params, const std::string& conninfo, const std::string& siteName);

}  // namespace quillo::archive
