#include "app/ArchiveSetting.h"

#include "archive/ArchiveJoin.h"
#include "core/Tr.h"
#include "model/Params.h"

namespace quillo {

namespace {

std::string Trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

}  // namespace

TArchiveSetting StoreArchiveSetting(TParams& params, const std::string& server, const std::string& siteName) {
    const std::string conninfo = Trimmed(server);
    const std::string name = Trimmed(siteName);
    TArchiveSetting result;
    // Everything is checked before the first store, so that a refusal leaves main.mdb as it was.
    if (!conninfo.empty()) result.error = archive::ServerTextProblem(conninfo);
    // A server without a site name is a PC that only reads the archive (reports of the sites).
    if (result.error.empty() && !name.empty()) result.error = archive::SiteNameProblem(name);
    if (!result.error.empty()) return result;

    const auto store = [&](const char* key, const std::string& value, const std::string& old) {
        if (value == old) return true;
        if (params.Store(key, value) != 0) return false;
        result.changed = true;
        return true;
    };
    bool stored = true;
    if (conninfo.empty()) {
        // The server goes first: from then on no forwarder sends under the old setting.
        stored = store("ArchiveServer", "", params.ArchiveServer()) &&
                 (name.empty() || store("ArchiveSite", name, params.ArchiveSite()));
    } else if (name.empty()) {
        stored = store("ArchiveSite", "", params.ArchiveSite()) &&
                 store("ArchiveServer", conninfo, params.ArchiveServer());
    } else {
        std::string siteId;
        const std::string old = params.ArchiveSiteId();
        if (result.error = archive::KeepSiteId(params, siteId); !result.error.empty()) return result;
        result.changed = siteId != old;
        // The server last: a forwarder that finds it finds the site's identity and name too.
        stored = store("ArchiveSite", name, params.ArchiveSite()) &&
                 store("ArchiveServer", conninfo, params.ArchiveServer());
    }
    if (!stored) result.error = tr("The archive settings could not be stored in main.mdb.");
    return result;
}

}  // namespace quillo
