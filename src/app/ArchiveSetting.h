#pragma once
// The central archive as the settings page sets it: the server (a libpq connection string or URI)
// and the site's name, kept in main.mdb as ArchiveServer and ArchiveSite beside the site's UUID
// (ArchiveSiteId). Only main.mdb is written here, never the network: the forwarder registers the
// site on the server on its next round, once it finds the server set.

#include <string>

namespace quillo {

class TParams;

struct TArchiveSetting {
    std::string error;     // why nothing was stored; the entered server text is never repeated
    bool changed = false;  // main.mdb took a new value
};

// Stores what the user entered (blanks around each text aside). No server: the data directory
// leaves the archive (ArchiveServer cleared), its UUID and name stay so that joining again keeps
// the site's identity (a name entered is stored as well). A server: it must be one libpq can read,
// without a password, and the site name one line; the UUID is made when the site has none, then
// the name and, last, the server are stored. An entry refused stores nothing.
TArchiveSetting StoreArchiveSetting(TParams& params, const std::string& server, const std::string& siteName);

}  // namespace quillo
