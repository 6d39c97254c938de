#include "archive/ArchiveSchema.h"

#include <charconv>
#include <cstdio>
#include <vector>

#include "core/Tr.h"

namespace quillo::archive {

namespace {

// The statements that bring a schema of version N-1 to N (index 0: from nothing to 1). Each
// version is added as a new entry; an entry once released never changes.
//
// A record is known by what it is in the month files, never by the local IDDev/IDCh: the site,
// the logger's serial number, the channel set (the IDCh bit mask of the record), the time and the
// data block as stored. The month partitions are made by quillo_month_partition, which runs with
// its owner's rights so that a site role, which may not create tables, can still open a month.
const std::vector<std::vector<const char*>> kUpgrades = {
    {
        "CREATE TABLE quillo_params (name text PRIMARY KEY, val text NOT NULL)",
        "CREATE TABLE sites (site_id uuid PRIMARY KEY, name text NOT NULL UNIQUE,"
        " joined timestamptz NOT NULL DEFAULT now())",
        // Which login writes for which site; kept by the administrator.
        "CREATE TABLE site_logins (login name PRIMARY KEY, site_id uuid NOT NULL REFERENCES sites)",
        "CREATE TABLE loggers (site_id uuid NOT NULL REFERENCES sites, serial bigint NOT NULL,"
        " type_id integer NOT NULL, name text, PRIMARY KEY (site_id, serial))",
        "CREATE TABLE channels (site_id uuid NOT NULL, serial bigint NOT NULL, input smallint NOT NULL,"
        " name text, unit text, decimals smallint, range_low double precision, range_high double precision,"
        " deleted boolean NOT NULL DEFAULT false, PRIMARY KEY (site_id, serial, input),"
        " FOREIGN KEY (site_id, serial) REFERENCES loggers ON DELETE CASCADE)",
        "CREATE TABLE groups (site_id uuid NOT NULL REFERENCES sites, name text NOT NULL,"
        " active boolean NOT NULL DEFAULT true, PRIMARY KEY (site_id, name))",
        "CREATE TABLE group_members (site_id uuid NOT NULL, group_name text NOT NULL, serial bigint NOT NULL,"
        " input smallint NOT NULL, PRIMARY KEY (site_id, group_name, serial, input),"
        " FOREIGN KEY (site_id, group_name) REFERENCES groups ON DELETE CASCADE)",
        "CREATE TABLE records (site_id uuid NOT NULL, serial bigint NOT NULL, channel_set integer NOT NULL,"
        " meas_time timestamp NOT NULL, data bytea NOT NULL,"
        " PRIMARY KEY (site_id, serial, channel_set, meas_time, data)) PARTITION BY RANGE (meas_time)",
        // How far each month file of a site has been sent: the row id of its last record sent.
        "CREATE TABLE progress (site_id uuid NOT NULL REFERENCES sites, month_file text NOT NULL,"
        " last_row bigint NOT NULL, updated timestamptz NOT NULL DEFAULT now(),"
        " PRIMARY KEY (site_id, month_file))",
        "CREATE FUNCTION quillo_month_partition(month date) RETURNS void LANGUAGE plpgsql SECURITY DEFINER"
        " SET search_path = public, pg_temp AS $$"
        " DECLARE first date := date_trunc('month', month)::date;"
        " BEGIN"
        "  PERFORM pg_advisory_xact_lock(hashtext('quillo_month_partition'));"
        "  EXECUTE format('CREATE TABLE IF NOT EXISTS %I PARTITION OF records FOR VALUES FROM (%L) TO (%L)',"
        "   'records_' || to_char(first, 'YYYY_MM'), first, (first + interval '1 month')::date);"
        " END $$",
        "CREATE FUNCTION quillo_login_site(login name) RETURNS uuid LANGUAGE sql STABLE SECURITY DEFINER"
        " SET search_path = public, pg_temp AS $$ SELECT site_id FROM site_logins WHERE login = $1 $$",
        // Slot k of a data block (unsigned word), none when the record does not hold it: one word
        // per set bit of the channel set in ascending order, then the decimals word.
        "CREATE FUNCTION quillo_slot(data bytea, mask integer, slot integer) RETURNS integer"
        " LANGUAGE sql IMMUTABLE AS $$"
        " SELECT CASE WHEN (mask >> slot) & 1 = 1 AND pos < (length(data) - 2) / 2"
        "  THEN get_byte(data, 2 * pos) | (get_byte(data, 2 * pos + 1) << 8) END"
        " FROM (SELECT bit_count((mask & ((1 << slot) - 1))::bit(16))::integer AS pos) p $$",
        // One row per channel value, decoded as the desktop program's reports decode it. It runs
        // with the reader's rights, so a site sees only what its row-level policies let it see.
        "CREATE VIEW readings WITH (security_invoker = true) AS"
        " SELECT s.name AS site, r.serial AS logger, c.input AS channel, r.meas_time AS time,"
        "  (c.raw - CASE WHEN c.raw >= 32768 THEN 65536 ELSE 0 END)::double precision"
        "   / power(10, (c.decimals >> (2 * c.input)) & 3) AS value,"
        "  CASE WHEN coalesce((c.flag_a >> (8 + c.input)) & 1, 0) = 1 OR coalesce((c.flag_a >> c.input) & 1, "
        "0) = 1"
        "   THEN 128 * coalesce((c.flag_a >> (8 + c.input)) & 1, 0) + 64 * coalesce((c.flag_a >> c.input) & "
        "1, 0)"
        "   ELSE 67108864 * coalesce((c.flag_b >> c.input) & 1, 0) + 134217728 * coalesce((c.flag_b >> 15) & "
        "1, 0)"
        "  END AS status"
        " FROM records r JOIN sites s ON s.site_id = r.site_id"
        " CROSS JOIN LATERAL (SELECT k AS input, quillo_slot(r.data, r.channel_set, k) AS raw,"
        "  quillo_slot(r.data, r.channel_set, 8) AS flag_a, quillo_slot(r.data, r.channel_set, 9) AS flag_b,"
        "  CASE WHEN length(r.data) >= 2"
        "   THEN get_byte(r.data, length(r.data) - 2) | (get_byte(r.data, length(r.data) - 1) << 8)"
        "   ELSE 0 END AS decimals"
        "  FROM generate_series(0, 7) AS k) c"
        " WHERE c.raw IS NOT NULL",
        "INSERT INTO quillo_params (name, val) VALUES ('version', '0')",
    },
    {
        // What the row at the mark was (its fingerprint): a month file put back from an older copy
        // and grown past the mark holds other records under the same row ids, which the mark
        // alone would pass over.
        "ALTER TABLE progress ADD COLUMN last_key text",
        // What a report from the server needs to show a site's configuration as the site does:
        // the local identifiers (a channel keeps the identifier users name it by), the order of
        // groups and members (a report's columns), the logger's removal and the raw decimals.
        "ALTER TABLE loggers ADD COLUMN device_id integer, ADD COLUMN address smallint,"
        " ADD COLUMN deleted boolean NOT NULL DEFAULT false",
        "ALTER TABLE channels ADD COLUMN channel_id integer, ADD COLUMN decimal_divisor integer,"
        " ADD COLUMN no_col integer, ADD COLUMN ustate smallint",
        "ALTER TABLE groups ADD COLUMN position integer",
        "ALTER TABLE group_members ADD COLUMN position integer",
        // What a supervisor sees of each site without asking it: the time of its newest record
        // on the server, and the backlog it reported after its last forwarding.
        "ALTER TABLE sites ADD COLUMN last_record timestamp, ADD COLUMN backlog bigint,"
        " ADD COLUMN backlog_at timestamptz",
        // A site's records in time order, for reports (the key orders them by logger first).
        "CREATE INDEX records_site_time ON records (site_id, meas_time)",
    },
};

// The tables under row-level security, keyed by their site column.
const char* const kSiteTables[] = {"sites",         "loggers", "channels", "groups",
                                   "group_members", "records", "progress"};

// Identifiers cannot be parameters; a name that passed RoleNameProblem is quoted as it stands.
std::string Quoted(const std::string& name) {
    return "\"" + name + "\"";
}

std::string Failed(const PgResult& r) {
    return r.Error();
}

// The roles and their rights, made again on every setup so that a changed role name takes effect.
std::string GrantRoles(PgConnection& conn, const ArchiveRoles& roles) {
    const std::string site = Quoted(roles.site), reader = Quoted(roles.reader);
    for (const std::string* name : {&roles.site, &roles.reader}) {
        const PgResult exists = conn.Exec("SELECT 1 FROM pg_roles WHERE rolname = $1", {*name});
        if (!exists.Ok()) return Failed(exists);
        if (exists.Rows() == 0) {
            const PgResult made = conn.Exec("CREATE ROLE " + Quoted(*name) + " NOLOGIN");
            if (!made.Ok()) return Failed(made);
        }
    }
    // The login's own site, as the policies compare it: looked up once per statement (a sub-select),
    // not once per row, which would cost a definer-rights call for every record inserted.
    const std::string own = "site_id = (SELECT quillo_login_site(current_user))";
    std::vector<std::string> sql = {
        "GRANT USAGE ON SCHEMA public TO " + site + ", " + reader,
        "GRANT SELECT ON ALL TABLES IN SCHEMA public TO " + reader,
        // quillo_params: every program checks the schema version before it writes.
        "GRANT SELECT ON quillo_params, sites, loggers, channels, groups, group_members, records, progress,"
        " readings TO " +
            site,
        "GRANT INSERT, UPDATE (name, last_record, backlog, backlog_at) ON sites TO " + site,
        "GRANT INSERT, UPDATE, DELETE ON loggers, channels, groups, group_members TO " + site,
        "GRANT INSERT ON records TO " + site,
        "GRANT INSERT, UPDATE ON progress TO " + site,
        "REVOKE ALL ON site_logins FROM " + site,
        "REVOKE ALL ON FUNCTION quillo_month_partition(date) FROM PUBLIC",
        "GRANT EXECUTE ON FUNCTION quillo_month_partition(date) TO " + site,
    };
    for (const char* table : kSiteTables) {
        const std::string t = table;
        sql.push_back("ALTER TABLE " + t + " ENABLE ROW LEVEL SECURITY");
        sql.push_back("DROP POLICY IF EXISTS quillo_reader ON " + t);
        sql.push_back("CREATE POLICY quillo_reader ON " + t + " FOR SELECT TO " + reader + " USING (true)");
        sql.push_back("DROP POLICY IF EXISTS quillo_site ON " + t);
        sql.push_back("DROP POLICY IF EXISTS quillo_site_new ON " + t);
        if (t == "sites") {
            // A site may register itself before the administrator maps its login; it then
            // renames only its own site and sees every site's name (reports name them).
            sql.push_back("CREATE POLICY quillo_site ON sites FOR SELECT TO " + site + " USING (true)");
            sql.push_back("CREATE POLICY quillo_site_new ON sites FOR INSERT TO " + site +
                          " WITH CHECK (true)");
            sql.push_back("DROP POLICY IF EXISTS quillo_site_own ON sites");
            sql.push_back("CREATE POLICY quillo_site_own ON sites FOR UPDATE TO " + site + " USING (" + own +
                          ") WITH CHECK (" + own + ")");
        } else {
            sql.push_back("CREATE POLICY quillo_site ON " + t + " FOR ALL TO " + site + " USING (" + own +
                          ") WITH CHECK (" + own + ")");
        }
    }
    for (const std::string& s : sql) {
        const PgResult r = conn.Exec(s);
        if (!r.Ok()) return Failed(r);
    }
    return {};
}

// A schema written by a later program is never touched: its meaning is unknown here.
std::string NewerSchema(int version) {
    return trf(
        "The archive server's schema version %d is newer than this program knows (%d); update "
        "Quillo Soft.",
        version, kArchiveSchemaVersion);
}

}  // namespace

std::string RoleNameProblem(const std::string& name) {
    bool fit = !name.empty() && name.size() <= 63 && !(name[0] >= '0' && name[0] <= '9');
    for (const char c : name) fit = fit && ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_');
    if (fit) return {};
    return trf(
        "The role name \"%s\" must be 1 to 63 lower-case letters, digits or underscores, not starting "
        "with a digit.",
        name.c_str());
}

int ServerSchemaVersion(PgConnection& conn, std::string& error) {
    const PgResult table = conn.Exec("SELECT to_regclass('quillo_params') IS NOT NULL");
    if (!table.Ok()) {
        error = table.Error();
        return -1;
    }
    if (table.Value(0, 0).value_or("f") != "t") return 0;
    const PgResult row = conn.Exec("SELECT val FROM quillo_params WHERE name = 'version'");
    if (!row.Ok()) {
        error = row.Error();
        return -1;
    }
    const std::string text = row.Rows() == 1 ? row.Value(0, 0).value_or("") : "";
    int version = -1;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), version);
    if (ec != std::errc() || ptr != text.data() + text.size() || version < 0) {
        error = trf("The archive server's schema version \"%s\" is not a number.", text.c_str());
        return -1;
    }
    return version;
}

std::string CheckSchemaVersion(PgConnection& conn) {
    std::string error;
    const int version = ServerSchemaVersion(conn, error);
    if (version < 0) return error;
    if (version == 0)
        return tr("The archive server has no archive yet: run \"quillo-cli archive setup\" first.");
    if (version > kArchiveSchemaVersion) return NewerSchema(version);
    if (version < kArchiveSchemaVersion)
        return trf(
            "The archive server's schema version %d is older than this program's (%d): run \"quillo-cli "
            "archive setup\".",
            version, kArchiveSchemaVersion);
    return {};
}

std::string SetupArchive(PgConnection& conn, const ArchiveRoles& roles) {
    for (const std::string* name : {&roles.site, &roles.reader})
        if (std::string problem = RoleNameProblem(*name); !problem.empty()) return problem;
    if (roles.site == roles.reader) return tr("The site role and the reader role must differ.");
    PgTransaction txn(conn);
    if (!txn.Ok()) return txn.BeginResult().Error();
    // Two setups at once would both find no schema; the second waits and then finds the first's.
    if (const PgResult lock = conn.Exec("SELECT pg_advisory_xact_lock(hashtext('quillo_archive_setup'))");
        !lock.Ok())
        return Failed(lock);
    std::string error;
    const int version = ServerSchemaVersion(conn, error);
    if (version < 0) return error;
    if (version > kArchiveSchemaVersion) return NewerSchema(version);
    for (int v = version; v < kArchiveSchemaVersion; ++v) {
        for (const char* statement : kUpgrades[v]) {
            const PgResult r = conn.Exec(statement);
            if (!r.Ok()) return Failed(r);
        }
        const PgResult r =
            conn.Exec("UPDATE quillo_params SET val = $1 WHERE name = 'version'", {std::to_string(v + 1)});
        if (!r.Ok()) return Failed(r);
    }
    if (std::string problem = GrantRoles(conn, roles); !problem.empty()) return problem;
    const PgResult done = txn.Commit();
    return done.Ok() ? std::string() : Failed(done);
}

std::string ServerTime(TDateTime time) {
    const DateTimeParts p = DecodeDateTime(time);
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", p.date.year, p.date.month,
                  p.date.day, p.time.hour, p.time.minute, p.time.second, p.time.msec);
    return text;
}

std::string EnsureMonthPartition(PgConnection& conn, int year, int month) {
    char date[16];
    std::snprintf(date, sizeof date, "%04d-%02d-01", year, month);
    const PgResult r = conn.Exec("SELECT quillo_month_partition($1::date)", {std::string(date)});
    return r.Ok() ? std::string() : Failed(r);
}

}  // namespace quillo::archive
