// The advanced-mode password: the stored form checks exactly the password it was made from, the
// default applies only when the settings have no value, and a changed value replaces it.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/TestFiles.h"
#include "core/PasswordHash.h"

namespace quillo {
namespace {

namespace fs = std::filesystem;

TEST(PasswordHash, ChecksExactlyThePasswordItWasMadeFrom) {
    const std::string stored = HashPassword("kop bramel");
    ASSERT_EQ(stored.rfind("pbkdf2-sha256$200000$", 0), 0u) << stored;
    EXPECT_NE(stored, HashPassword("kop bramel"));  // salted: never the same twice
    struct Case {
        std::string password;
        bool accepted;
    };
    const std::vector<Case> cases = {{"kop bramel", true},
                                     {"Kop bramel", false},
                                     {"kop bramel ", false},
                                     {"kopbramel", false},
                                     {"", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.password);
        EXPECT_EQ(CheckPassword(c.password, stored), c.accepted);
        EXPECT_EQ(CheckPassword(c.password, DefaultAdvancedPasswordHash()), c.accepted);
    }
    // Malformed stored forms accept nothing, not even the empty password.
    const std::vector<std::string> malformed = {"",
                                                "kop bramel",
                                                "pbkdf2-sha256$0$00$00",
                                                "md5$1$00$" + std::string(64, '0'),
                                                stored.substr(0, stored.size() - 2),
                                                stored + "$x"};
    for (const auto& bad : malformed) EXPECT_FALSE(CheckPassword("kop bramel", bad)) << bad;
}

TEST(PasswordHash, TheSettingReplacesTheDefault) {
    testutil::TempDir dir("pw-");
    setenv("XDG_CONFIG_DIRS", dir.path().c_str(), 1);
    EXPECT_EQ(AdvancedPasswordSetting(), DefaultAdvancedPasswordHash());  // no file
    fs::create_directories(dir.path() / "ZTR");
    const auto file = dir.path() / "ZTR" / "quillo.conf";
    std::ofstream(file) << "[General]\nlang=de\n";
    EXPECT_EQ(AdvancedPasswordSetting(), DefaultAdvancedPasswordHash());  // no key
    const std::string changed = HashPassword("new secret");
    std::ofstream(file) << "[General]\nlang=de\nadvancedPasswordHash=" << changed << "\n";
    EXPECT_EQ(AdvancedPasswordSetting(), changed);
    EXPECT_TRUE(CheckPassword("new secret", AdvancedPasswordSetting()));
    EXPECT_FALSE(CheckPassword("kop bramel", AdvancedPasswordSetting()));
    unsetenv("XDG_CONFIG_DIRS");
}

}  // namespace
}  // namespace quillo
