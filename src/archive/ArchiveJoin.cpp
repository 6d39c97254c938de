/*
 * Checks the text of an archive connection and a site name, gives the data directory a lasting
 * random site identity, and joins it to a server either as a site or as a reader. A site join
 * validates both texts, makes sure an id is stored, connects, checks the schema version, registers
 * or renames the site, and stores the server and name only after all of that succeeded. A reader
 * join stores an empty site name, which the forwarder treats as having nothing to send.
 */
#include "archive/ArchiveJoin.h"

#include <openssl/rand.h>

#include <array>
#include <cstdio>

#include "archive/ArchiveSchema.h"
#include "core/Tr.h"
#include "model/Params.h"

namespace quillo::archive {

namespace {

// libpq's reason quotes the text it could not read, or a piece of it, which might be a password:
// from the first quoted passage longer than one character (a single one is a syntax character
// such as "=") to the last quote, all goes.
std::string WithoutQuotedText(const std::string& reason) {
    // Example: in `a "=" b "pw" c` the one-character passage `"="` is skipped, and `"pw"` up to
    // the last quote becomes `"…"`, giving `a "=" b "…" c`.
    for (std::size_t open = reason.find('"'); open != std::string::npos; open = reason.find('"', open + 1)) {
        const std::size_t close = reason.find('"', open + 1);
        // An unpaired quote cuts everything from it to the end.
        if (close == std::string::npos) return reason.substr(0, open);
        if (close - open - 1 <= 1) {
            open = close;
            continue;
        }
        const std::size_t last = reason.rfind('"');
        return reason.substr(0, open) + "\"\u2026\"" + reason.substr(last + 1);
    }
    return reason;
}

}  // namespace

std::string ServerTextProblem(const std::string& conninfo) {
    if (conninfo.find_first_of("\r\n") != std::string::npos)
        return tr("The archive server must be one line.");
    // ParseConnInfo fills error when the text cannot be parsed; only that reason, with its quoted
    // passages removed, reaches the message.
    std::string error;
    const auto pairs = ParseConnInfo(conninfo, error);
    // The text is never repeated in a message: it might hold a password.
    if (!pairs) return trf("The archive server cannot be read: %s", WithoutQuotedText(error).c_str());
    for (const auto& [key, value] : *pairs)
        if (key == "password" && !value.empty())
            return tr(
                "The archive server must not carry a password: put it into ~/.pgpass (or the file named "
                "by PGPASSFILE) or into a service file.");
    return {};
}

std::string SiteNameProblem(const std::string& siteName) {
    if (siteName.empty() || siteName.find_first_of("\r\n") != std::string::npos)
        return tr("The site name must be one line of text.");
    return {};
}

std::string NewSiteId() {
    std::array<unsigned char, 16> b{};
    // An empty id signals failure; KeepSiteId reports it instead of storing it.
    if (RAND_bytes(b.data(), static_cast<int>(b.size())) != 1) return {};
    b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);  // version 4
    b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);  // RFC 4122 variant
    // 32 hex digits, 4 hyphens and the terminating NUL make 37.
    char text[37];
    std::snprintf(text, sizeof text, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                  b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13],
                  b[14], b[15]);
    return text;
}

std::string KeepSiteId(TParams& params, std::string& siteId) {
    siteId = params.ArchiveSiteId();
    // An id already stored is kept, so joining again or renaming keeps the same row on the server.
    if (!siteId.empty()) return {};
    siteId = NewSiteId();
    // The new id is stored before any connection, so it stays even when the join fails later.
    if (siteId.empty() || params.Store("ArchiveSiteId", siteId) != 0)
        return tr("The site's identity could not be stored in main.mdb.");
    return {};
}

std::string RegisterSite(PgConnection& conn, const std::string& siteId, const std::string& siteName) {
    const PgResult r = conn.Exec(
        "INSERT INTO sites (site_id, name) VALUES ($1, $2) ON CONFLICT (site_id) DO UPDATE SET name = "
        "EXCLUDED.name",
        {siteId, siteName});
    if (r.Ok()) return {};
    // Conflicts on site_id become a rename, so a unique violation (SQLSTATE 23505) comes from
    // another unique constraint, which the message reports as a taken name.
    return r.SqlState() == "23505"
               ? trf("Another site on the archive server is already named \"%s\".", siteName.c_str())
               : trf("The archive server refused the site: %s", r.Error().c_str());
}

JoinResult JoinArchive(TParams& params, const std::string& conninfo, const std::string& siteName) {
    JoinResult result;
    if (result.error = ServerTextProblem(conninfo); !result.error.empty()) return result;
    if (result.error = SiteNameProblem(siteName); !result.error.empty()) return result;
    if (result.error = KeepSiteId(params, result.siteId); !result.error.empty()) return result;
    PgConnection conn(conninfo);
    if (!conn.IsOpen()) {
        result.error = trf("Cannot reach the archive server: %s", conn.Error().c_str());
        return result;
    }
    if (result.error = CheckSchemaVersion(conn); !result.error.empty()) return result;
    if (result.error = RegisterSite(conn, result.siteId, siteName); !result.error.empty()) return result;
    // The server is stored only after the site was registered, so a forwarder never finds a server
    // without its site.
    if (params.Store("ArchiveServer", conninfo) != 0 || params.Store("ArchiveSite", siteName) != 0)
        result.error = tr("The archive settings could not be stored in main.mdb.");
    return result;
}

std::string JoinArchiveAsReader(TParams& params, const std::string& conninfo) {
    if (std::string problem = ServerTextProblem(conninfo); !problem.empty()) return problem;
    PgConnection conn(conninfo);
    if (!conn.IsOpen()) return trf("Cannot reach the archive server: %s", conn.Error().c_str());
    if (std::string problem = CheckSchemaVersion(conn); !problem.empty()) return problem;
    // The site name is cleared before the server is stored, so a failure here never leaves a site
    // name paired with a new server.
    if (params.Store("ArchiveSite", "") != 0 || params.Store("ArchiveServer", conninfo) != 0)
        return tr("The archive settings could not be stored in main.mdb.");
    return {};
}

}  // namespace quillo::archive
