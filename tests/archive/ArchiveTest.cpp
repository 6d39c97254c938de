#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/ArchiveJoin.h"
#include "archive/ArchiveSchema.h"
#include "archive/Pg.h"
#include "common/PgTestServer.h"

using quillo::archive::ArchiveRoles;
using quillo::archive::PgConnection;
using quillo::archive::PgResult;
using quillo::testutil::PgTestServer;

namespace {

// A fresh database of the test program's server, set up once per test.
class Archive : public ::testing::Test {
protected:
    void SetUp() override {
        PgTestServer& server = PgTestServer::Instance();
        if (server.Missing()) GTEST_SKIP() << server.Problem();
        ASSERT_TRUE(server.Started()) << server.Problem();
        const std::string name =
            std::string("t_") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        conninfo_ = server.NewDatabase(ToLower(name));
        ASSERT_FALSE(conninfo_.empty());
        conn_ = std::make_unique<PgConnection>(conninfo_);
        ASSERT_TRUE(conn_->IsOpen()) << conn_->Error();
    }
    static std::string ToLower(std::string s) {
        for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        return s;
    }
    PgResult Sql(const std::string& sql, const quillo::archive::PgParams& params = {}) {
        return conn_->Exec(sql, params);
    }
    std::string One(const std::string& sql) {
        const PgResult r = Sql(sql);
        EXPECT_TRUE(r.Ok()) << sql << ": " << r.Error();
        return r.Ok() && r.Rows() == 1 ? r.Value(0, 0).value_or("NULL") : "?";
    }
    // Everything setup makes that a second run could change: columns, policies, grants, views.
    std::string SchemaPicture() {
        const PgResult r =
            Sql("SELECT string_agg(x, ';' ORDER BY x) FROM ("
                " SELECT table_name || '.' || column_name || ':' || data_type AS x FROM "
                "information_schema.columns"
                "  WHERE table_schema = 'public'"
                " UNION ALL SELECT tablename || '/' || policyname || '/' || cmd || '/' || "
                "array_to_string(roles, ',')"
                "  FROM pg_policies"
                " UNION ALL SELECT table_name || '!' || grantee || '!' || privilege_type"
                "  FROM information_schema.role_table_grants WHERE table_schema = 'public'"
                " UNION ALL SELECT relname FROM pg_class WHERE relnamespace = 'public'::regnamespace) s");
        EXPECT_TRUE(r.Ok()) << r.Error();
        return r.Ok() ? r.Value(0, 0).value_or("") : "";
    }
    void SetUpArchive() { ASSERT_EQ(quillo::archive::SetupArchive(*conn_, ArchiveRoles{}), ""); }

    std::string conninfo_;
    std::unique_ptr<PgConnection> conn_;
};

const char* const kSiteA = "11111111-1111-4111-8111-111111111111";
const char* const kSiteB = "22222222-2222-4222-8222-222222222222";

TEST_F(Archive, SetupTwiceGivesTheSameSchemaAndOneVersionRow) {
    SetUpArchive();
    const std::string first = SchemaPicture();
    EXPECT_NE(first.find("records.data:bytea"), std::string::npos);
    EXPECT_NE(first.find("readings.status"), std::string::npos);
    SetUpArchive();
    EXPECT_EQ(SchemaPicture(), first);
    EXPECT_EQ(One("SELECT count(*) || ':' || max(val) FROM quillo_params WHERE name = 'version'"), "1:2");
    EXPECT_EQ(quillo::archive::CheckSchemaVersion(*conn_), "");

    // A server of the first version (no fingerprints on the marks) is brought up to date, its
    // marks kept, and the schema is then the one a new setup makes.
    ASSERT_TRUE(Sql("INSERT INTO sites (site_id, name) VALUES (gen_random_uuid(), 'Old')").Ok());
    ASSERT_TRUE(Sql("INSERT INTO progress (site_id, month_file, last_row) SELECT site_id, '2026-01.mdb', 7"
                    " FROM sites")
                    .Ok());
    for (const char* drop : {"progress DROP COLUMN last_key",
                             "loggers DROP COLUMN device_id, DROP COLUMN address, DROP COLUMN deleted",
                             "channels DROP COLUMN channel_id, DROP COLUMN decimal_divisor, DROP COLUMN "
                             "no_col, DROP COLUMN ustate",
                             "groups DROP COLUMN position", "group_members DROP COLUMN position",
                             "sites DROP COLUMN last_record, DROP COLUMN backlog, DROP COLUMN backlog_at"})
        ASSERT_TRUE(Sql(std::string("ALTER TABLE ") + drop).Ok()) << drop;
    ASSERT_TRUE(Sql("DROP INDEX records_site_time").Ok());
    ASSERT_TRUE(Sql("UPDATE quillo_params SET val = '1' WHERE name = 'version'").Ok());
    EXPECT_NE(quillo::archive::CheckSchemaVersion(*conn_), "");
    SetUpArchive();
    EXPECT_EQ(SchemaPicture(), first);
    EXPECT_EQ(One("SELECT last_row || ':' || coalesce(last_key, 'none') FROM progress"), "7:none");
}

TEST_F(Archive, ANewerSchemaIsRefusedAndLeftAlone) {
    SetUpArchive();
    ASSERT_TRUE(Sql("UPDATE quillo_params SET val = '99' WHERE name = 'version'").Ok());
    for (const std::string& problem :
         {quillo::archive::SetupArchive(*conn_, ArchiveRoles{}), quillo::archive::CheckSchemaVersion(*conn_)})
        EXPECT_NE(problem.find("99 is newer"), std::string::npos) << problem;
    EXPECT_EQ(One("SELECT val FROM quillo_params WHERE name = 'version'"), "99");
}

TEST_F(Archive, NoArchiveYetIsNamed) {
    EXPECT_NE(quillo::archive::CheckSchemaVersion(*conn_).find("archive setup"), std::string::npos);
}

TEST_F(Archive, RoleNamesThatNeedQuotingAreRefused) {
    for (const char* name : {"", "Quillo", "1site", "a;b", "site\"x", "a b"})
        EXPECT_NE(quillo::archive::SetupArchive(*conn_, ArchiveRoles{name, "quillo_reader"}), "") << name;
    EXPECT_EQ(One("SELECT to_regclass('quillo_params') IS NULL"), "t");
}

// A record of site A (slots 0 and 1 and flag word A): 123.4 with one decimal, then -5 with the
// low error bit of its channel set.
const char* const kInsertRecord =
    "INSERT INTO records (site_id, serial, channel_set, meas_time, data)"
    " VALUES ($1, 4711, 259, $2, '\\xd204fbff02000100') ON CONFLICT DO NOTHING";

TEST_F(Archive, MonthPartitionsAreMadeOnDemandAndARecordIsStoredOnce) {
    SetUpArchive();
    ASSERT_TRUE(Sql("INSERT INTO sites (site_id, name) VALUES ($1, 'plant a')", {kSiteA}).Ok());
    EXPECT_FALSE(Sql(kInsertRecord, {kSiteA, "2031-05-17 10:20:00"}).Ok());  // no partition yet
    ASSERT_EQ(quillo::archive::EnsureMonthPartition(*conn_, 2031, 5), "");
    ASSERT_EQ(quillo::archive::EnsureMonthPartition(*conn_, 2031, 5), "");
    EXPECT_EQ(One("SELECT count(*) FROM pg_inherits WHERE inhparent = 'records'::regclass"), "1");
    const PgResult first = Sql(kInsertRecord, {kSiteA, "2031-05-17 10:20:00"});
    ASSERT_TRUE(first.Ok()) << first.Error();
    EXPECT_EQ(first.Affected(), 1);
    const PgResult again = Sql(kInsertRecord, {kSiteA, "2031-05-17 10:20:00"});
    ASSERT_TRUE(again.Ok()) << again.Error();
    EXPECT_EQ(again.Affected(), 0);
    EXPECT_EQ(One("SELECT count(*) FROM records_2031_05"), "1");
    EXPECT_EQ(
        One("SELECT string_agg(site || '|' || logger || '|' || channel || '|' || time || '|' || value || '|'"
            " || status, ';' ORDER BY channel) FROM readings"),
        "plant a|4711|0|2031-05-17 10:20:00|123.4|0;plant a|4711|1|2031-05-17 10:20:00|-5|64");
}

// What a site's login may not do to another site's data (or to any data it may only add to).
TEST_F(Archive, ASiteCannotTouchAnotherSitesData) {
    SetUpArchive();
    ASSERT_EQ(quillo::archive::EnsureMonthPartition(*conn_, 2031, 5), "");
    for (const char* sql :
         {"INSERT INTO sites (site_id, name) VALUES ('11111111-1111-4111-8111-111111111111', 'a'),"
          " ('22222222-2222-4222-8222-222222222222', 'b')",
          "DO $$ BEGIN IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = 'plant_a') THEN"
          " CREATE ROLE plant_a LOGIN IN ROLE quillo_site; END IF;"
          " IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = 'office') THEN"
          " CREATE ROLE office LOGIN IN ROLE quillo_reader; END IF; END $$",
          "INSERT INTO site_logins VALUES ('plant_a', '11111111-1111-4111-8111-111111111111')",
          "INSERT INTO progress (site_id, month_file, last_row) VALUES "
          "('22222222-2222-4222-8222-222222222222',"
          " '2031_05', 7)",
          "INSERT INTO loggers (site_id, serial, type_id) VALUES ('22222222-2222-4222-8222-222222222222', 9, "
          "1)"})
        ASSERT_TRUE(Sql(sql).Ok()) << sql << ": " << Sql(sql).Error();
    ASSERT_TRUE(Sql(kInsertRecord, {kSiteB, "2031-05-01 00:00:00"}).Ok());

    ASSERT_TRUE(Sql("SET ROLE plant_a").Ok());
    // Its own rows go in.
    const PgResult own = Sql(kInsertRecord, {kSiteA, "2031-05-02 00:00:00"});
    EXPECT_TRUE(own.Ok()) << own.Error();
    EXPECT_TRUE(
        Sql("INSERT INTO progress (site_id, month_file, last_row) VALUES ($1, '2031_05', 1)", {kSiteA}).Ok());
    EXPECT_EQ(Sql("UPDATE progress SET last_row = 2 WHERE site_id = $1", {kSiteA}).Affected(), 1);
    EXPECT_TRUE(Sql("SELECT quillo_month_partition('2031-06-01')").Ok());

    struct Case {
        const char* sql;
        bool error;  // refused with an error; else it must touch no row
    };
    const Case cases[] = {
        {"INSERT INTO records (site_id, serial, channel_set, meas_time, data)"
         " VALUES ('22222222-2222-4222-8222-222222222222', 1, 1, '2031-05-03', '\\x0100')",
         true},
        {"UPDATE records SET serial = 1", true},
        {"DELETE FROM records", true},
        {"DELETE FROM records_2031_05", true},
        {"INSERT INTO progress (site_id, month_file, last_row) VALUES "
         "('22222222-2222-4222-8222-222222222222',"
         " '2031_06', 1)",
         true},
        {"UPDATE progress SET last_row = 0 WHERE site_id = '22222222-2222-4222-8222-222222222222'", false},
        {"DELETE FROM progress WHERE site_id = '22222222-2222-4222-8222-222222222222'", true},
        {"UPDATE loggers SET type_id = 2", false},
        {"DELETE FROM loggers", false},
        {"UPDATE sites SET name = 'x' WHERE site_id = '22222222-2222-4222-8222-222222222222'", false},
        {"INSERT INTO site_logins VALUES ('plant_a2', '22222222-2222-4222-8222-222222222222')", true},
        {"UPDATE site_logins SET site_id = '22222222-2222-4222-8222-222222222222'", true},
        {"UPDATE quillo_params SET val = '0'", true},
    };
    for (const Case& c : cases) {
        const PgResult r = Sql(c.sql);
        if (c.error)
            EXPECT_FALSE(r.Ok()) << c.sql;
        else
            EXPECT_TRUE(r.Ok() && r.Affected() == 0) << c.sql << ": " << r.Error();
    }
    // The site sees its own records only.
    EXPECT_EQ(One("SELECT count(*) FROM records"), "1");

    ASSERT_TRUE(Sql("SET ROLE office").Ok());
    EXPECT_EQ(One("SELECT count(*) FROM readings"), "4");
    EXPECT_FALSE(Sql(kInsertRecord, {kSiteB, "2031-05-04 00:00:00"}).Ok());
    EXPECT_FALSE(Sql("DELETE FROM records").Ok());

    ASSERT_TRUE(Sql("RESET ROLE").Ok());
    EXPECT_EQ(One("SELECT count(*) || ':' || min(serial) FROM records"), "2:4711");
    EXPECT_EQ(One("SELECT string_agg(site_id || '=' || last_row, ',' ORDER BY site_id) FROM progress"),
              std::string(kSiteA) + "=2," + kSiteB + "=7");
    EXPECT_EQ(One("SELECT count(*) || name FROM sites WHERE site_id = '22222222-2222-4222-8222-222222222222'"
                  " GROUP BY name"),
              "1b");
    EXPECT_EQ(One("SELECT count(*) FROM loggers"), "1");
}

TEST(ArchiveServerText, APasswordIsRefusedAndNeverRepeated) {
    struct Case {
        const char* text;
        bool refused;
    };
    const Case cases[] = {
        {"host=db.example dbname=archive user=plant_a", false},
        {"postgresql://plant_a@db.example/archive?sslmode=verify-full", false},
        {"service=quillo", false},
        {"host=db.example user=plant_a password=Secret1", true},
        {"postgresql://plant_a:Secret1@db.example/archive", true},
        {"postgresql://db.example/archive?password=Secret1", true},
        {"host=db.example\npassword=Secret1", true},
        {"host='unterminated password=Secret1", true},
        // libpq's reason quotes what it could not read.
        {"postgresql://plant_a:Secret1@[db.example/archive", true},
        {"postgresql://plant_a:Secret1%zz@db.example/archive", true},
        {"host=db.example password=Secret1 Secret1", true},
    };
    for (const Case& c : cases) {
        const std::string problem = quillo::archive::ServerTextProblem(c.text);
        EXPECT_EQ(!problem.empty(), c.refused) << c.text;
        EXPECT_EQ(problem.find("Secret1"), std::string::npos) << problem;
    }
}

}  // namespace
