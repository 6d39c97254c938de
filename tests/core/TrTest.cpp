/*
 * Tests translation catalogs and the reading of settings files. InitTranslations runs once per
 * suite with German, SetLanguage switches language at run time, and TearDown restores German so
 * each test starts alike. tr, trf and trnf translate plain, formatted and counted texts, and give
 * the source text when the language has no catalog. The language is read from the first
 * quillo.conf found under ZTR in the directories of XDG_CONFIG_DIRS, and the user's settings path
 * is built from XDG_CONFIG_HOME or HOME.
 */
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "common/TestFiles.h"
#include "core/Settings.h"
#include "core/Tr.h"

using namespace quillo;

namespace {

// A catalogued text and its translations, as the catalogs hold them.
constexpr const char* kMsg = "Data Logger - panel mounted";

class Translations : public ::testing::Test {
protected:
    static void SetUpTestSuite() { InitTranslations("de"); }
    void TearDown() override { SetLanguage("de"); }
};

}  // namespace

TEST_F(Translations, GermanCatalogAnswers) {
    EXPECT_EQ(tr(kMsg), "Datenlogger - Schalttafeleinbau");
    EXPECT_EQ(tr("[Device not supported]"), "[Gerät nicht unterstützt]");
}

// For "xx" no catalog exists, so tr gives the source text, while CurrentLanguage still reports
// "xx".
TEST_F(Translations, LanguageSwitchAtRunTime) {
    struct Case {
        const char* code;
        const char* expected;
    } cases[] = {
        {"pl", "Rejestrator danych - do montażu tablicowego"},
        {"en", kMsg},
        {"xx", kMsg},  // no such catalog: the source text
        {"de", "Datenlogger - Schalttafeleinbau"},
    };
    for (const auto& c : cases) {
        SetLanguage(c.code);
        EXPECT_EQ(tr(kMsg), c.expected) << c.code;
        EXPECT_EQ(CurrentLanguage(), c.code);
    }
}

// trf translates the pattern before filling it in; the empty text translates to empty.
TEST_F(Translations, FormattedTexts) {
    EXPECT_EQ(trf("Internal error in thread %s: %s", "x", "y"), "Interner Fehler im Thread x: y");
    SetLanguage("en");
    EXPECT_EQ(trf("Internal error in thread %s: %s", "x", "y"), "Internal error in thread x: y");
    EXPECT_EQ(tr(""), "");
}

// The texts' ids are kept as the system stores them; the English catalog gives them corrected.
TEST_F(Translations, EnglishCatalogCorrectsTheSystemsTexts) {
    SetLanguage("en");
    struct Case {
        const char* msgid;
        const char* english;
    } cases[] = {
        {"Finished - transmission errors occurs - \"%s\"   [addr: %d]",
         "Finished - transmission errors occurred - \"%s\"   [addr: %d]"},
        {"Incorect password", "Incorrect password"},
        {"Instalation process is required for proper operation of the software! Are you sure you want to "
         "abort "
         "instal wizard?",
         "The installation process is required for proper operation of the software! Are you sure you want "
         "to "
         "abort the install wizard?"},
        {"Writting file %d/%d (record %d)", "Writing file %d/%d (record %d)"},
        {"1. Ensure if all devices are connect to network.",
         "1. Ensure that all devices are connected to the network."},
        {"Program scans all addresses (1 - 254). In extremal situation it can take off 5 min.",
         "The program scans all addresses (1 - 254). In the worst case it can take up to 5 min."},
        {"To finish installation click ''Close''.", "To finish the installation, click \"Close\"."},
        {"Initialisation of the  report (table)", "Initialisation of the report (table)"},
    };
    for (const auto& c : cases) EXPECT_EQ(tr(c.msgid), c.english) << c.msgid;
}

// A count picks the form by the language's plural rule; the ids stay the stored texts.
TEST_F(Translations, CountsTakeTheLanguagesPluralForm) {
    // The same stored text serves as both the singular and the plural id. n both picks the form
    // and fills %d: Romanian uses "de" for 20 but not for 3, and French uses the singular for 0.
    constexpr const char* kWritten = "%d files has been written.";
    struct Case {
        const char* code;
        int n;
        const char* expected;
    } cases[] = {
        {"en", 1, "1 file has been written."},
        {"en", 2, "2 files have been written."},
        {"en", 0, "0 files have been written."},
        {"de", 1, "1 Datei wurde geschrieben."},
        {"fr", 0, "0 fichier a été écrit."},
        {"ro", 20, "Au fost scrise 20 de fișiere."},
        {"ro", 3, "Au fost scrise 3 fișiere."},
        {"xx", 1, "1 files has been written."},  // no such catalog: the stored text
    };
    for (const auto& c : cases) {
        SetLanguage(c.code);
        EXPECT_EQ(trnf(kWritten, kWritten, static_cast<unsigned long>(c.n), c.n), c.expected)
            << c.code << c.n;
    }
}

// Even with the German catalog in force, printf still formats with a decimal point.
TEST_F(Translations, NumbersKeepThePointWhateverTheLocale) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f", 1.5);
    EXPECT_STREQ(buf, "1.50");
}

// XDG_CONFIG_DIRS holds a colon-separated list. With no file found the language is "en", and a
// file without the key gives "". The first existing file decides, so a later file is not read, and
// a lang key under [Other] does not count.
TEST(LanguageSetting, FromSystemSettingsFile) {
    // Its own folder: the same test runs under two locales at once.
    const testutil::TempDir scratch("quillo-lang-test-");
    const auto& root = scratch.path();
    const auto empty = root / "empty";
    const auto withKey = root / "with";
    const auto withoutKey = root / "without";
    for (const auto& d : {empty, withKey / "ZTR", withoutKey / "ZTR"}) std::filesystem::create_directories(d);
    std::ofstream(withKey / "ZTR" / "quillo.conf") << "[General]\nlang=de\nother=1\n";
    std::ofstream(withoutKey / "ZTR" / "quillo.conf") << "[General]\nother=1\n[Other]\nlang=fr\n";

    struct Case {
        std::string dirs;
        const char* expected;
    } cases[] = {
        {empty.string(), "en"},                              // no file
        {withoutKey.string(), ""},                           // file without the key
        {withKey.string(), "de"},                            // the key
        {empty.string() + ":" + withKey.string(), "de"},     // first existing file in the list
        {withoutKey.string() + ":" + withKey.string(), ""},  // the first file decides
    };
    for (const auto& c : cases) {
        setenv("XDG_CONFIG_DIRS", c.dirs.c_str(), 1);
        EXPECT_EQ(ReadLanguageSetting(), c.expected) << c.dirs;
    }
    // Unset again so that later tests see the default lookup.
    unsetenv("XDG_CONFIG_DIRS");
}

// A quoted value loses its quotes and its \" escapes become plain quotes. An unquoted value is
// trimmed around '=' and at the line's end. A missing key or file gives an empty optional.
TEST(LanguageSetting, QuotedValues) {
    // Its own folder: the same test runs under two locales at once.
    const testutil::TempDir scratch("quillo-settings-quoted-");
    const auto& dir = scratch.path();
    std::filesystem::create_directories(dir);
    const auto file = dir / "q.conf";
    std::ofstream(file) << "key1=\"a \\\"b\\\" c\"\n  key2 = plain  \n";
    EXPECT_EQ(ReadSettingsValue(file, "key1").value_or("?"), "a \"b\" c");
    EXPECT_EQ(ReadSettingsValue(file, "key2").value_or("?"), "plain");
    EXPECT_FALSE(ReadSettingsValue(file, "key3").has_value());
    EXPECT_FALSE(ReadSettingsValue(dir / "missing.conf", "key1").has_value());
}

// A relative path in an XDG variable is invalid and ignored: settings never follow the current
// directory. Without HOME the account's home folder stands in.
TEST(SettingsFiles, RelativeBaseDirectoriesAreIgnored) {
    // The test changes the process-wide environment and current directory, so it saves the
    // variables here and restores them at the end.
    const auto saved = [](const char* name) -> std::optional<std::string> {
        const char* v = std::getenv(name);
        return v ? std::optional<std::string>(v) : std::nullopt;
    };
    const auto home = saved("HOME"), configHome = saved("XDG_CONFIG_HOME"),
               configDirs = saved("XDG_CONFIG_DIRS");
    const auto cwd = std::filesystem::current_path();
    // Its own folder: the same test runs under two locales at once.
    const testutil::TempDir scratch("quillo-xdg-test-");
    const auto& root = scratch.path();
    std::filesystem::create_directories(root / "rel" / "ZTR");
    std::filesystem::create_directories(root / "abs" / "ZTR");
    std::ofstream(root / "rel" / "ZTR" / "quillo.conf") << "lang=fr\n";
    std::ofstream(root / "abs" / "ZTR" / "quillo.conf") << "lang=de\n";
    // With root as the current directory, the relative "rel" would find a file holding lang=fr;
    // the cases show it is never read.
    std::filesystem::current_path(root);
    // The account's home directory from the password database stands in when HOME is unset or
    // relative.
    const std::string account = getpwuid(getuid())->pw_dir;
    const auto set = [](const char* name, const char* value) {
        value ? setenv(name, value, 1) : unsetenv(name);
    };

    // XDG_CONFIG_HOME is used only when it is absolute; when it is empty, unset or relative,
    // HOME/.config is used, and a relative or unset HOME falls back to the account's home.
    struct Case {
        const char* home;
        const char* configHome;
        std::string expected;
    } cases[] = {
        {"/h", "/cfg", "/cfg/ZTR/quillo.conf"},
        {"/h", "rel", "/h/.config/ZTR/quillo.conf"},
        {"/h", "", "/h/.config/ZTR/quillo.conf"},
        {"/h", nullptr, "/h/.config/ZTR/quillo.conf"},
        {nullptr, nullptr, account + "/.config/ZTR/quillo.conf"},
        {"h", "rel", account + "/.config/ZTR/quillo.conf"},
    };
    for (const auto& c : cases) {
        set("HOME", c.home);
        set("XDG_CONFIG_HOME", c.configHome);
        EXPECT_EQ(UserSettingsPath().string(), c.expected)
            << "HOME=" << (c.home ? c.home : "(unset)")
            << " XDG_CONFIG_HOME=" << (c.configHome ? c.configHome : "(unset)");
    }

    // The relative entry is skipped, so the absolute directory decides and gives "de".
    setenv("XDG_CONFIG_DIRS", ("rel:" + (root / "abs").string()).c_str(), 1);
    EXPECT_EQ(ReadLanguageSetting(), "de");

    // The current directory and the three variables are restored, unsetting any that had no value
    // before.
    std::filesystem::current_path(cwd);
    set("HOME", home ? home->c_str() : nullptr);
    set("XDG_CONFIG_HOME", configHome ? configHome->c_str() : nullptr);
    set("XDG_CONFIG_DIRS", configDirs ? configDirs->c_str() : nullptr);
}
