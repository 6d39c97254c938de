// The desktop form's alarm definitions: its texts become the command and the addresses as typed,
// a refused definition stores nothing, and a stored one is in the configuration's list at once.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/AlarmDefForm.h"
#include "model/Alarms.h"
#include "storage/MainDB.h"

using namespace quillo;
namespace fs = std::filesystem;

namespace {

using Words = std::vector<std::string>;

// Each case gives the lines TextLines makes of a text: trailing empty lines are dropped, while
// inner empty lines, spaces, quotes and "$" stay as typed.
TEST(AlarmDefForm, TextLines) {
    struct Case {
        std::string text;
        Words lines;
    };
    const Case cases[] = {
        {"", {}},
        {"\n\n", {}},
        {"one", {"one"}},
        {"one\n", {"one"}},
        {"one\n\n\n", {"one"}},
        {"one\n\ntwo", {"one", "", "two"}},
        {"\nfirst empty", {"", "first empty"}},
        {" a b \n'c d'\n\"e\"\n$HOME", {" a b ", "'c d'", "\"e\"", "$HOME"}},
        {" \n", {" "}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TextLines(c.text), c.lines) << c.text;
        // A list ending in an empty line cannot come back through text, since TextLines drops
        // trailing empty lines (as "one\n\n\n" shows), so only the other lists are round-tripped.
        if (c.lines.empty() || !c.lines.back().empty()) {
            EXPECT_EQ(TextLines(JoinLines(c.lines)), c.lines) << c.text;
        }
    }
}

// The name is trimmed, the command is the program followed by the argument lines, and addresses
// lose their padding and empty lines.
TEST(AlarmDefForm, TheFormsDefinition) {
    TalarmDefForm form;
    form.id = 7;
    form.name = "  Cold room \n";
    form.notify = true;
    form.program = "/usr/bin/my tool";
    form.arguments = "--text\nit's \"warm\" at $TEMP; `date`\n\n  padded  \n\n";
    form.addresses = " ops@example.org\n\n\tnight@example.org \n";
    const TalarmDef def = form.Def();
    EXPECT_EQ(def.ID, 7);
    EXPECT_EQ(def.Name, "Cold room");
    EXPECT_TRUE(def.Notify);
    // The arguments split into "--text", the quoted line, "", "  padded  ", "", ""; the two
    // trailing empties go, and the inner empty line and padding stay.
    EXPECT_EQ(def.Command,
              (Words{"/usr/bin/my tool", "--text", "it's \"warm\" at $TEMP; `date`", "", "  padded  "}));
    EXPECT_EQ(def.Mail, (Words{"ops@example.org", "night@example.org"}));

    // What the form shows of a definition turns back into it.
    const TalarmDef again = TalarmDefForm::From(def).Def();
    EXPECT_EQ(again.Command, def.Command);
    EXPECT_EQ(again.Mail, def.Mail);
    EXPECT_EQ(again.Name, def.Name);

    // A command the lines cannot show (made on the command line) stays whole while it is left as
    // shown, and is what was typed once it is changed.
    TalarmDef made;
    made.Name = "Made elsewhere";
    // A newline inside an argument and trailing empty arguments cannot be shown as lines, so the
    // form keeps the command whole until the arguments change.
    made.Command = {"/bin/echo", "two\nlines", "", ""};
    TalarmDefForm shown = TalarmDefForm::From(made);
    shown.name = "Renamed";
    EXPECT_EQ(shown.Def().Command, made.Command);
    shown.arguments += "\nmore";
    // The shown text ends with the two empty lines, so appending "more" turns them into inner
    // lines, and "two\nlines" splits into two arguments.
    EXPECT_EQ(shown.Def().Command, (Words{"/bin/echo", "two", "lines", "", "", "more"}));

    // No program and no arguments: no command; arguments without a program: a command the check
    // refuses.
    form.program.clear();
    form.arguments = "\n";
    EXPECT_TRUE(form.Def().Command.empty());
    form.arguments = "x";
    EXPECT_EQ(form.Def().Command, (Words{"", "x"}));
}

TEST(AlarmDefForm, Summary) {
    // An empty definition has no actions; otherwise each action is named and joined with "; ", and
    // addresses with ", ".
    EXPECT_EQ(AlarmActionsSummary({}), "event log only");
    EXPECT_EQ(AlarmActionsSummary({1, "a", true, {"/bin/x", "y"}, {"a@b.org", "c@d.org"}}),
              "desktop notification; command /bin/x; mail to a@b.org, c@d.org");
}

class AlarmDefSaveTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp fills in the XXXXXX in place, so after the call the pattern holds the created
        // directory's path.
        std::string pattern = (fs::temp_directory_path() / "quillo-alarmdef-form-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        // Each test starts from a new database in its own directory, so Stored() sees only that
        // test's definitions.
        ASSERT_EQ(db_.CreateDB((dir_ / kMainDBFileName).string()), 0) << db_.LastError();
    }
    void TearDown() override {
        db_.CloseDB();
        std::error_code ec;
        // The error_code overload keeps a failed cleanup from throwing out of TearDown.
        fs::remove_all(dir_, ec);
    }
    std::vector<TalarmDef> Stored() {
        std::vector<TalarmDef> defs;
        EXPECT_EQ(db_.LoadAlarmDefs(defs), 0);
        return defs;
    }

    fs::path dir_;
    TmainDB db_;
    TalarmsList list_;
};

TEST_F(AlarmDefSaveTest, StoresNewAndChangedDefinitionsIntoTheList) {
    TalarmDefForm form;
    form.name = "Boiler";
    form.program = "/bin/echo";
    form.arguments = "a b\n$X";
    std::int32_t id = 0;
    // An empty string means the save succeeded; the new definition's ID comes back through the
    // pointer.
    ASSERT_EQ(SaveAlarmDef(form, db_, list_, &id), "");
    ASSERT_GT(id, 0);
    ASSERT_EQ(Stored().size(), 1u);
    std::optional<TalarmDef> listed = list_.Find(id);
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->Command, (Words{"/bin/echo", "a b", "$X"}));

    // Saving with the stored ID updates that definition: the database still holds one, and the
    // list entry shows the new command and mail.
    form.id = id;
    form.program.clear();
    form.arguments.clear();
    form.addresses = "boiler@example.org";
    std::int32_t same = 0;
    ASSERT_EQ(SaveAlarmDef(form, db_, list_, &same), "");
    EXPECT_EQ(same, id);
    const std::vector<TalarmDef> stored = Stored();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_TRUE(stored[0].Command.empty());
    EXPECT_EQ(stored[0].Mail, Words{"boiler@example.org"});
    listed = list_.Find(id);
    ASSERT_TRUE(listed);
    EXPECT_TRUE(listed->Command.empty());
    EXPECT_EQ(listed->Mail, Words{"boiler@example.org"});
}

TEST_F(AlarmDefSaveTest, ARefusalStoresNothing) {
    struct Case {
        TalarmDefForm form;
        std::string why;
    };
    // Each case fails a different check; in the third, one bad address refuses the whole
    // definition even though the first is valid.
    const Case cases[] = {
        {{0, " ", false, "", "", "", {}}, "An alarm needs a name."},
        {{0, "Boiler", false, "", "arg", "", {}}, "The command of an alarm needs a program."},
        {{0, "Boiler", false, "", "", "ok@example.org\n-oQ/tmp/x@example.org", {}},
         "\"-oQ/tmp/x@example.org\" is not an e-mail address."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SaveAlarmDef(c.form, db_, list_), c.why);
        // The database and the list stay empty after every refusal, so no case sees an earlier
        // one's data.
        EXPECT_TRUE(Stored().empty());
        EXPECT_TRUE(list_.Items().empty());
    }
}

}  // namespace
