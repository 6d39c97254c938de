#pragma once

// The sites of a central archive as a supervisor's PC sees them, and a site's forwarded
// configuration as a configuration bundle of its own, so that reports of its records show the
// names, units, ranges and groups of the site that recorded them.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "archive/Pg.h"

namespace quillo {
class TDBreadManBase;
class TMainDBParamsV4;
class TTypeListV4;
}  // namespace quillo

namespace quillo::archive {

struct SiteInfo {
    std::string id, name;
    std::string lastRecord;               // the time of its newest record; empty when none
    std::optional<std::int64_t> backlog;  // as its last forwarding left it; none before the first
    std::string backlogAt;                // when that was (the server's time); empty when never
};

// Every site of the archive, by name; empty error on success.
std::vector<SiteInfo> ListSites(PgConnection& conn, std::string& error);
// The site of that name, none (error empty) when there is none, none with the reason on failure.
std::optional<SiteInfo> FindSite(PgConnection& conn, const std::string& name, std::string& error);

class TSiteCopy;

// For reports from the joined server of a data directory (server set, whether as a site or as a
// reader): the site of that name, or the directory's own site when the name is empty. None with
// the reason when the server, the site or its configuration cannot be had.
std::unique_ptr<TSiteCopy> OpenSiteCopy(TMainDBParamsV4& local, const std::string& siteName,
                                        std::string& error);

// A site's configuration in a temporary data directory of its own (removed with the object):
// its loggers with their channels, and its groups with their members in order, under the local
// identifiers the site uses where they are known.
class TSiteCopy {
public:
    // Reads the configuration from the server; Error() says whether that worked. conninfo: the
    // server's, for the readers of the site's records.
    TSiteCopy(const TTypeListV4& types, PgConnection& conn, std::string conninfo, const SiteInfo& site);
    ~TSiteCopy();
    TSiteCopy(const TSiteCopy&) = delete;
    TSiteCopy& operator=(const TSiteCopy&) = delete;

    const std::string& Error() const { return error_; }
    const SiteInfo& Site() const { return site_; }
    TMainDBParamsV4& Bundle() { return *bundle_; }
    // The serial number of each device (IDPhDev) of the copy.
    const std::map<std::int32_t, std::int64_t>& Serials() const { return serials_; }
    // A reader of the site's records through a connection of its own (for a report generator).
    std::unique_ptr<TDBreadManBase> NewReader() const;

private:
    std::string Load(PgConnection& conn);

    SiteInfo site_;
    std::string conninfo_, dir_, error_;
    std::unique_ptr<TMainDBParamsV4> bundle_;
    std::map<std::int32_t, std::int64_t> serials_;
};

}  // namespace quillo::archive
