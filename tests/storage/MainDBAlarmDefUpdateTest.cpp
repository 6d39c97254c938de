// Changing a stored alarm definition: its name, notification and action words are replaced
// together, the other definitions stay as they were, and a change that fails leaves it whole.

#include <SQLiteCpp/Database.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "storage/MainDB.h"

using namespace quillo;
namespace fs = std::filesystem;

namespace {

class MainDBAlarmDefUpdateTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the trailing XXXXXX in place, so the pattern must be a writable string,
        // and dir_ is taken from it only after the call has succeeded.
        std::string pattern = (fs::temp_directory_path() / "quillo-maindb-alarmdefs-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        file_ = (dir_ / kMainDBFileName).string();
        ASSERT_EQ(db_.CreateDB(file_), 0) << db_.LastError();
        // InsertAlarmDef writes the new ID back into first_ and second_; the tests then use those
        // IDs to address and compare the definitions.
        ASSERT_EQ(db_.InsertAlarmDef(first_), 0) << db_.LastError();
        ASSERT_EQ(db_.InsertAlarmDef(second_), 0) << db_.LastError();
    }
    void TearDown() override {
        db_.CloseDB();
        std::error_code ec;
        // The error_code overload keeps a failed cleanup from throwing out of TearDown.
        fs::remove_all(dir_, ec);
    }
    // What a fresh connection reads.
    std::vector<TalarmDef> Stored() {
        // A separate TmainDB reads the file, so only what db_ has actually written shows up.
        TmainDB fresh;
        std::vector<TalarmDef> defs;
        EXPECT_EQ(fresh.OpenDB(file_), 0);
        EXPECT_EQ(fresh.LoadAlarmDefs(defs), 0) << fresh.LastError();
        return defs;
    }
    // Command and Mail are compared as whole ordered word lists, so a lost, added or reordered
    // word fails.
    static void ExpectSame(const TalarmDef& got, const TalarmDef& want) {
        EXPECT_EQ(got.ID, want.ID);
        EXPECT_EQ(got.Name, want.Name);
        EXPECT_EQ(got.Notify, want.Notify);
        EXPECT_EQ(got.Command, want.Command);
        EXPECT_EQ(got.Mail, want.Mail);
    }

    fs::path dir_;
    std::string file_;
    TmainDB db_;
    TalarmDef first_{
        0, "Cold room", true, {"/usr/bin/logger", "-t", "cold room"}, {"a@example.org", "b@example.org"}};
    TalarmDef second_{0, "Boiler", false, {"/bin/true", "x"}, {"c@example.org"}};
};

TEST_F(MainDBAlarmDefUpdateTest, ReplacesTheActionWordsOfThatDefinitionOnly) {
    struct Case {
        const char* what;
        std::vector<std::string> command;
        std::vector<std::string> mail;
    };
    const Case cases[] = {
        {"fewer words", {"/bin/echo"}, {}},
        {"more words, kept as typed",
         {"/usr/bin/printf", "%s\\n", "a b", "\"quoted\" 'too'", "$HOME `id`", "", "last"},
         {"x@example.org", "y@example.org", "z@example.org"}},
        {"no actions", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Keeps first_'s ID but changes the name, and against first_ also the notify flag, so the
        // update must touch every column of that one definition.
        TalarmDef changed{first_.ID, std::string("Cold room: ") + c.what, false, c.command, c.mail};
        ASSERT_EQ(db_.UpdateAlarmDef(changed), 0) << db_.LastError();
        const std::vector<TalarmDef> defs = Stored();
        ASSERT_EQ(defs.size(), 2u);
        ExpectSame(defs[0], changed);
        // The second definition must be exactly as inserted, which shows an update stays within
        // its own ID.
        ExpectSame(defs[1], second_);
    }
}

TEST_F(MainDBAlarmDefUpdateTest, AFailedChangeLeavesTheDefinitionWhole) {
    // No such definition: refused, nothing added.
    TalarmDef unknown{second_.ID + 1, "Nowhere", true, {"/bin/true"}, {}};
    // second_ holds the highest ID, so second_.ID + 1 matches no row; the update returns -1 and
    // sets LastError instead of adding a definition.
    EXPECT_EQ(db_.UpdateAlarmDef(unknown), -1);
    EXPECT_FALSE(db_.LastError().empty());

    // A word the file refuses half-way through the new words: the old name and words stay.
    db_.CloseDB();
    {
        // The trigger aborts any insert of the word "refused". The change then fails after the
        // name and the earlier words have already been written, and the check below proves all of
        // it was undone.
        SQLite::Database raw(file_, SQLite::OPEN_READWRITE);
        raw.exec(
            "CREATE TRIGGER refuse BEFORE INSERT ON AlarmActionWords WHEN NEW.Word='refused' "
            "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    }
    ASSERT_EQ(db_.OpenDB(file_), 0);
    // "refused" is the third command word, so two words of this same update go in before the
    // failure.
    TalarmDef broken{first_.ID, "Renamed", false, {"/bin/echo", "ok", "refused"}, {}};
    EXPECT_EQ(db_.UpdateAlarmDef(broken), -1);

    // first_ reads back with its old name, flag and words, so the failed update left no trace.
    const std::vector<TalarmDef> defs = Stored();
    ASSERT_EQ(defs.size(), 2u);
    ExpectSame(defs[0], first_);
    ExpectSame(defs[1], second_);
}

}  // namespace
