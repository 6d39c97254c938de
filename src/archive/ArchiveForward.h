#pragma once

// Forwarding a joined data directory to its central archive: every record of the month files
// that the server does not hold yet, and the site's configuration. The server keeps, per month
// file, the row id of the last record sent (month files only ever grow); the records' unique key,
// not that mark, makes each record arrive exactly once, so a mark that went back (a restored
// directory, a lost reply) only sends records again that the server then leaves out.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "archive/Pg.h"

namespace quillo {
class TMainDBParamsV4;
}

namespace quillo::archive {

struct MonthBacklog {
    std::string file;  // "yyyy-mm.mdb"
    // Records past the server's mark (those a forward run sent are taken off). A mark held
    // before a record of a device without a serial number counts what follows it again.
    std::int64_t waiting = 0;
    std::int64_t sent = 0;     // records this run added to the server (forward only)
    std::int64_t unknown = 0;  // of those waiting, records of a device without a serial number: not sendable
};

struct ForwardResult {
    std::string error;  // empty on success
    std::vector<MonthBacklog> months;
};

// Whether the bundle's data directory joined an archive as a site (a reader forwards nothing).
bool JoinedAsSite(TMainDBParamsV4& bundle);

// Connects to the joined server of the bundle's data directory and checks its schema version;
// none when that fails (reason in error).
std::optional<PgConnection> ConnectJoined(TMainDBParamsV4& bundle, std::string& error);

// What waits per month file, compared with the marks the server holds (nothing is sent).
ForwardResult ArchiveBacklog(TMainDBParamsV4& bundle, PgConnection& conn);

// Sends the configuration, then every month file's records past its mark in batches, each
// batch with its mark in one server transaction. Stops at the first failure: what was
// committed stays, the rest is sent by the next run.
ForwardResult ForwardArchive(TMainDBParamsV4& bundle, PgConnection& conn);

}  // namespace quillo::archive
