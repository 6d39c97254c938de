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

// HMAC pads its key with zero bytes: without the NUL rule "kop bramel\0" would be "kop bramel".
// A password that could never be typed is neither hashed nor accepted.
TEST(PasswordHash, RefusesNulBytesLongAndMalformedPasswords) {
    using namespace std::string_literals;
    const std::string empty = HashPassword("", "salt", 1000);
    EXPECT_TRUE(empty.empty());
    const std::vector<std::string> refused = {"kop bramel\0"s,
                                              "\0"s,
                                              "kop\0bramel"s,
                                              "kop bramel\xff",
                                              std::string(kMaxPasswordBytes + 1, 'x'),
                                              ""};
    for (const auto& bad : refused) {
        SCOPED_TRACE(bad.substr(0, 20));
        EXPECT_FALSE(PasswordProblem(bad).empty());
        EXPECT_EQ(HashPassword(bad), "");
        EXPECT_FALSE(CheckPassword(bad, DefaultAdvancedPasswordHash()));
    }
    const std::string a = HashPassword("a", "salt", 1000);
    EXPECT_FALSE(CheckPassword("a\0"s, a));
    const std::string longest(kMaxPasswordBytes, 'x');
    EXPECT_TRUE(CheckPassword(longest, HashPassword(longest, "salt", 1000)));
    EXPECT_TRUE(CheckPassword("zażółć", HashPassword("zażółć", "salt", 1000)));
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
