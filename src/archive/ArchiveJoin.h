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

// Empty when the site name may be stored (one line, not empty), else the reason.
std::string SiteNameProblem(const std::string& siteName);

// A new random (version 4) UUID in its text form; empty when no randomness was to be had.
std::string NewSiteId();

// The site's UUID as main.mdb holds it, made and stored first when it has none, so that every
// later join, whether from the command line or the settings page, keeps the site's identity.
// Empty on success, else why it could not be stored.
std::string KeepSiteId(TParams& params, std::string& siteId);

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

// Joins as a reader only (a PC that makes reports of the sites and forwards nothing): the server
// is stored, the site name cleared, so that nothing is forwarded; the site's identity, if the
// directory had one, is kept for a later join as a site. Empty on success, else the reason.
std::string JoinArchiveAsReader(TParams& params, const std::string& conninfo);

}  // namespace quillo::archive
