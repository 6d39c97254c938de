/*
 * Lists the archive server's sites and rebuilds one site's configuration as a local copy, so that
 * reports can run on it as on a data directory. TSiteCopy makes a temporary folder, creates a
 * fresh main.mdb there, and fills it from the server's loggers, channels, groups and members. It
 * keeps a serial map from device to logger serial, which NewReader hands to each TArchiveReader.
 * OpenSiteCopy checks the joined server and its schema version, picks the site by name or by the
 * directory's own identity, and builds the copy.
 */
#include "archive/ArchiveSites.h"

#include <stdlib.h>

#include <filesystem>
#include <set>

#include "archive/ArchiveReader.h"
#include "archive/ArchiveSchema.h"
#include "core/Tr.h"
#include "model/Bundle.h"
#include "model/Params.h"
#include "storage/MainDB.h"

namespace quillo::archive {
namespace {

// A null column or text that stoll rejects gives the fallback, so a malformed value never throws
// out of the copy.
std::int64_t Int(const std::optional<std::string>& v, std::int64_t otherwise = 0) {
    try {
        return v ? std::stoll(*v) : otherwise;
    } catch (const std::exception&) {
        return otherwise;
    }
}

double Real(const std::optional<std::string>& v) {
    try {
        return v ? std::stod(*v) : 0.0;
    } catch (const std::exception&) {
        return 0.0;
    }
}

// Boolean columns arrive as "t" or "f"; a null counts as false.
bool True(const std::optional<std::string>& v) {
    return v && *v == "t";
}

// The where text is appended as given and params fill its placeholders. On failure error is set
// and the list is empty, so an empty list with an empty error means no site matched.
std::vector<SiteInfo> Sites(PgConnection& conn, const std::string& where, const PgParams& params,
                            std::string& error) {
    std::vector<SiteInfo> sites;
    const PgResult r = conn.Exec(
        "SELECT site_id, name, coalesce(to_char(last_record, 'YYYY-MM-DD HH24:MI:SS'), ''), backlog,"
        " coalesce(to_char(backlog_at, 'YYYY-MM-DD HH24:MI:SS'), '') FROM sites" +
            where + " ORDER BY name",
        params);
    if (!r.Ok()) {
        error = trf("The archive server refused to list the sites: %s", r.Error().c_str());
        return sites;
    }
    for (int i = 0; i < r.Rows(); ++i) {
        SiteInfo& s = sites.emplace_back();
        s.id = r.Value(i, 0).value_or("");
        s.name = r.Value(i, 1).value_or("");
        s.lastRecord = r.Value(i, 2).value_or("");
        // A null backlog leaves the field as SiteInfo holds it by default, rather than reading as
        // zero.
        if (r.Value(i, 3)) s.backlog = Int(r.Value(i, 3));
        s.backlogAt = r.Value(i, 4).value_or("");
    }
    return sites;
}

}  // namespace

std::vector<SiteInfo> ListSites(PgConnection& conn, std::string& error) {
    return Sites(conn, "", {}, error);
}

// Names are unique on the server, so at most one row comes back. nullopt with an empty error means
// no such site; with an error set it means the query failed.
std::optional<SiteInfo> FindSite(PgConnection& conn, const std::string& name, std::string& error) {
    std::vector<SiteInfo> sites = Sites(conn, " WHERE name = $1", {name}, error);
    if (sites.empty()) return std::nullopt;
    return sites.front();
}

TSiteCopy::TSiteCopy(const TTypeListV4& types, PgConnection& conn, std::string conninfo, const SiteInfo& site)
    : site_(site), conninfo_(std::move(conninfo)) {
    std::string folder = (std::filesystem::temp_directory_path() / "quillo-site-XXXXXX").string();
    // mkdtemp fills in the trailing XXXXXX in place, hence the writable buffer. On failure dir_
    // and bundle_ stay empty, so the destructor removes nothing and Load is never called.
    if (!mkdtemp(folder.data())) {
        error_ = tr("No temporary folder for the site's configuration.");
        return;
    }
    dir_ = folder;
    bundle_ = std::make_unique<TMainDBParamsV4>(types, dir_ + "/", false);
    error_ = Load(conn);
}

TSiteCopy::~TSiteCopy() {
    bundle_.reset();  // closes main.mdb before its folder goes
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
}

std::string TSiteCopy::Load(PgConnection& conn) {
    // The folder is new, so anything but a newly created database is treated as a failure.
    if (bundle_->OpenOrCreate() != TMainDBParamsV4::OpenResult::Created)
        return bundle_->Database().LastError();
    const PgParams site = {site_.id};
    const PgResult loggers = conn.Exec(
        "SELECT serial, type_id, name, device_id, address, deleted FROM loggers WHERE site_id = $1"
        " ORDER BY device_id NULLS LAST, serial",
        site);
    const PgResult channels = conn.Exec(
        "SELECT serial, input, name, unit, range_low, range_high, deleted, channel_id, decimal_divisor, "
        "no_col,"
        " ustate FROM channels WHERE site_id = $1 ORDER BY serial, input",
        site);
    const PgResult groups = conn.Exec(
        "SELECT name, active FROM groups WHERE site_id = $1 ORDER BY position NULLS LAST, name", site);
    const PgResult members = conn.Exec(
        "SELECT group_name, serial, input FROM group_members WHERE site_id = $1"
        " ORDER BY group_name, position NULLS LAST, serial, input",
        site);
    // All four queries are checked before anything is written to the copy.
    for (const PgResult* r : {&loggers, &channels, &groups, &members})
        if (!r->Ok())
            return trf("The archive server refused the site's configuration: %s", r->Error().c_str());

    TmainDB& db = bundle_->Database();
    TmainDBTransaction transaction(db);
    // The site's own device numbers where they are known and unique (a channel keeps the
    // identifier the site's users name it by); others get free numbers after them.
    std::set<std::int64_t> taken;
    std::map<std::int64_t, std::int32_t> deviceOf;  // serial -> IDPhDev
    std::int32_t next = 1;
    // First pass: each logger keeps its own device_id when it lies in 1..0x7FFF and no earlier
    // logger holds it. Example: device_ids 3, 3 and null give 3 to the first and next = 4; the
    // second pass then gives 4 and 5 to the other two. The bound keeps the id within the int16
    // device part that the reader uses.
    for (int i = 0; i < loggers.Rows(); ++i) {
        const std::int64_t id = Int(loggers.Value(i, 3));
        if (id > 0 && id < 0x8000 && !taken.contains(id)) {
            deviceOf[Int(loggers.Value(i, 0))] = static_cast<std::int32_t>(id);
            taken.insert(id);
            next = std::max<std::int32_t>(next, static_cast<std::int32_t>(id) + 1);
        }
    }
    for (int i = 0; i < loggers.Rows(); ++i) {
        const std::int64_t serial = Int(loggers.Value(i, 0));
        if (!deviceOf.contains(serial)) deviceOf[serial] = next++;
        TrawUnit unit;
        unit.IDPhDev = deviceOf[serial];
        unit.IDType = static_cast<std::int32_t>(Int(loggers.Value(i, 1)));
        unit.Name = loggers.Value(i, 2).value_or("");
        unit.Adr = static_cast<std::int32_t>(Int(loggers.Value(i, 4)));
        unit.DelFlag = True(loggers.Value(i, 5));
        // SN keeps only the low 32 bits of the serial. serials_ holds the full serial, which the
        // reader matches on the server.
        unit.SN = static_cast<std::int32_t>(static_cast<std::uint32_t>(serial));
        if (db.InsertPhDev(unit) != 0) return db.LastError();
        serials_[unit.IDPhDev] = serial;
    }
    std::map<std::pair<std::int64_t, int>, std::int32_t> channelId;  // (serial, input) -> IDLogDev
    for (int i = 0; i < channels.Rows(); ++i) {
        const std::int64_t serial = Int(channels.Value(i, 0));
        const auto device = deviceOf.find(serial);
        const int input = static_cast<int>(Int(channels.Value(i, 1)));
        // Channels of unknown loggers, or with inputs outside 0..15, are skipped: the input is one
        // bit of a 16-bit channel set.
        if (device == deviceOf.end() || input < 0 || input > 15) continue;
        const std::int32_t bit = 1 << input;
        TrawLogUnit row;
        row.IDReg = bit;
        // With no channel_id, the bit serves as the local id. For example, input 2 of device 5
        // gives IDReg 4 and IDLogDev (5 << 16) | 4 = 327684.
        const std::int64_t id = Int(channels.Value(i, 7), bit);
        row.IDLogDev = (device->second << 16) | static_cast<std::int32_t>(id & 0xFFFF);
        row.Name = channels.Value(i, 2).value_or("");
        row.PhUnit = channels.Value(i, 3).value_or("");
        row.MinValue = Real(channels.Value(i, 4));
        row.MaxValue = Real(channels.Value(i, 5));
        row.DelFlag = True(channels.Value(i, 6));
        row.PosPoint = static_cast<std::int32_t>(Int(channels.Value(i, 8)));
        row.NoCol = static_cast<std::int32_t>(Int(channels.Value(i, 9)));
        row.UState = static_cast<std::uint8_t>(Int(channels.Value(i, 10)));
        row.IDInDev = -1;
        if (db.InsertInputLogDev(device->second, row) != 0) return db.LastError();
        channelId[{serial, input}] = row.IDLogDev;
    }
    std::map<std::string, std::int32_t> groupId;
    for (int i = 0; i < groups.Rows(); ++i) {
        TrawGroup group;
        // Group ids are numbered from 1 in the server's order (position, then name); groupId maps
        // each name to its id for the members below.
        group.IDGroup = i + 1;
        group.Name = groups.Value(i, 0).value_or("");
        group.Active = True(groups.Value(i, 1));
        if (db.SaveGroup(group, true) != 0) return db.LastError();
        groupId[group.Name] = group.IDGroup;
    }
    for (int i = 0; i < members.Rows(); ++i) {
        const auto group = groupId.find(members.Value(i, 0).value_or(""));
        const auto channel =
            channelId.find({Int(members.Value(i, 1)), static_cast<int>(Int(members.Value(i, 2)))});
        // A member whose group or channel was not copied is dropped.
        if (group == groupId.end() || channel == channelId.end()) continue;
        bool notStored = true;  // the row is to be written
        if (db.AddGroupDev(group->second, channel->second, notStored) != 0) return db.LastError();
    }
    // All rows above go in under the one transaction and are committed only here, before LoadAll
    // reads them back into the bundle.
    if (transaction.Commit() != 0) return db.LastError();
    if (bundle_->LoadAll() != 0)
        return trf("The site's configuration could not be loaded: %s", db.LastError().c_str());
    return {};
}

std::unique_ptr<TDBreadManBase> TSiteCopy::NewReader() const {
    // The serial map is copied into the reader. The reader opens its own connection from conninfo_
    // when it first queries.
    return std::make_unique<TArchiveReader>(conninfo_, site_.id, serials_);
}

std::unique_ptr<TSiteCopy> OpenSiteCopy(TMainDBParamsV4& local, const std::string& siteName,
                                        std::string& error) {
    const std::string server = local.Params().ArchiveServer();
    if (server.empty()) {
        error = tr("This data directory has not joined an archive (quillo-cli archive join).");
        return nullptr;
    }
    PgConnection conn(server);
    if (!conn.IsOpen()) {
        error = trf("Cannot reach the archive server: %s", conn.Error().c_str());
        return nullptr;
    }
    // The schema check's reason becomes the caller's error.
    if (error = CheckSchemaVersion(conn); !error.empty()) return nullptr;
    std::optional<SiteInfo> site;
    if (!siteName.empty()) {
        site = FindSite(conn, siteName, error);
        if (!site && error.empty()) error = trf("The archive has no site named \"%s\".", siteName.c_str());
    } else if (const std::string own = local.Params().ArchiveSiteId();
               own.empty() || local.Params().ArchiveSite().empty()) {
        error = tr("This data directory is no site of the archive: name the site (--site).");
    } else {
        // The site is matched by id rather than by stored name, so a site renamed on the server is
        // still found.
        for (const SiteInfo& s : ListSites(conn, error))
            if (s.id == own) site = s;
        if (!site && error.empty())
            error = tr("This data directory's site is not on the archive server: join it again.");
    }
    if (!site) return nullptr;
    // conn serves only the copy's loading; readers later connect again from server.
    auto copy = std::make_unique<TSiteCopy>(local.Types(), conn, server, *site);
    if (!copy->Error().empty()) {
        error = copy->Error();
        return nullptr;
    }
    // The reports look as this PC's user set them.
    copy->Bundle().Params().RepOptions.store(local.Params().RepOptions.load());
    return copy;
}

}  // namespace quillo::archive
