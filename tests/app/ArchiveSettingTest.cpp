// The central archive's setting over a real main.mdb, as the settings page applies it: joining,
// renaming, leaving and joining again under one identity, and the entries refused (a password, a
// text libpq cannot read, a name that is not one line), which store nothing.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/ArchiveSetting.h"
#include "common/TestFiles.h"
#include "model/Bundle.h"
#include "model/TypeCatalog.h"

using namespace quillo;

namespace {

constexpr const char* kServer = "host=archive.example dbname=quillo user=site_north";
constexpr const char* kOther = "postgresql://site_north@archive2.example/quillo?sslmode=verify-full";

// One entry after the other on the same data directory.
struct Step {
    const char* what;
    const char* server;
    const char* site;
    const char* refusedFor;  // a part of the reason; null: accepted
    bool changed;
    const char* storedServer;
    const char* storedSite;
    bool hasId;  // the site has its UUID by now
};

}  // namespace

TEST(ArchiveSetting, JoinRenameLeaveAndRefusals) {
    testutil::TempDir dir("archive-setting-");
    const auto types = TTypeListV4::BuildTypes();
    TMainDBParamsV4 bundle(*types, dir.path().string() + "/", false);
    ASSERT_NE(bundle.OpenOrCreate(), TMainDBParamsV4::OpenResult::Failed);
    ASSERT_EQ(bundle.LoadAll(), 0);

    const char* password = "host=archive.example user=site_north password=Secret1";
    const Step steps[] = {
        // Refused before the first join: not even the UUID is made.
        {"password", password, "North", "must not carry a password", false, "", "", false},
        {"password in a URI", "postgresql://u:Secret1@archive.example/q", "North",
         "must not carry a password", false, "", "", false},
        {"unreadable URI", "postgresql://site_north:Secret1@[archive.example/q", "North", "cannot be read",
         false, "", "", false},
        {"unreadable string", "host='archive.example", "North", "cannot be read", false, "", "", false},
        {"two-line name", kServer, "North\nSouth", "one line", false, "", "", false},
        {"no name: a PC that only reads", kServer, "  ", nullptr, true, kServer, "", false},
        {"the reader leaves", "", "", nullptr, true, "", "", false},
        {"nothing to leave", "", "", nullptr, false, "", "", false},
        {"join", kServer, "North", nullptr, true, kServer, "North", true},
        {"the same again", kServer, " North\t", nullptr, false, kServer, "North", true},
        {"rename", kServer, "North plant", nullptr, true, kServer, "North plant", true},
        {"another server", kOther, "North plant", nullptr, true, kOther, "North plant", true},
        {"password while joined", password, "North plant", "must not carry a password", false, kOther,
         "North plant", true},
        {"two-line name while joined", kOther, "A\rB", "one line", false, kOther, "North plant", true},
        {"leave", "", "", nullptr, true, "", "North plant", true},
        {"leave again", "", "North plant", nullptr, false, "", "North plant", true},
        {"rename while out", "", "North", nullptr, true, "", "North", true},
        {"two-line name while out", "", "A\nB", "one line", false, "", "North", true},
        {"join again", kServer, "North", nullptr, true, kServer, "North", true},
        {"the site becomes a reader", kServer, "", nullptr, true, kServer, "", true},
    };
    std::string id;
    for (const Step& s : steps) {
        const TArchiveSetting result = StoreArchiveSetting(bundle.Params(), s.server, s.site);
        if (s.refusedFor) {
            EXPECT_NE(result.error.find(s.refusedFor), std::string::npos) << s.what << ": " << result.error;
            EXPECT_EQ(result.error.find("Secret1"), std::string::npos) << s.what << ": " << result.error;
            EXPECT_EQ(result.error.find("archive.example"), std::string::npos)
                << s.what << ": " << result.error;
        } else {
            EXPECT_EQ(result.error, "") << s.what;
        }
        EXPECT_EQ(result.changed, s.changed) << s.what;
        // Memory and the table, read anew, agree.
        TParams stored(&bundle.Database(), false);
        ASSERT_EQ(stored.Load(), 0);
        for (const TParams* p : {&bundle.Params(), &stored}) {
            EXPECT_EQ(p->ArchiveServer(), s.storedServer) << s.what;
            EXPECT_EQ(p->ArchiveSite(), s.storedSite) << s.what;
        }
        const std::string now = stored.ArchiveSiteId();
        EXPECT_EQ(bundle.Params().ArchiveSiteId(), now) << s.what;
        EXPECT_EQ(!now.empty(), s.hasId) << s.what;
        // Made once: the same UUID from the first join on, through leaving and joining again.
        if (!id.empty()) {
            EXPECT_EQ(now, id) << s.what;
        } else if (!now.empty()) {
            EXPECT_EQ(now.size(), 36u) << now;
            id = now;
        }
    }
    EXPECT_FALSE(id.empty());
}
