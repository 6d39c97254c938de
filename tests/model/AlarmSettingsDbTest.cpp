// Channels' alarm settings and the alarm definitions through a real main.mdb.

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>

#include "ModelFixture.h"

using namespace quillo;
using quillo::test::ModelTest;

using AlarmSettingsDb = ModelTest;

// The stored text of channels without alarms (and of one with alarms, written by hand) survives a
// load and a store of their device unchanged.
TEST_F(AlarmSettingsDb, ChannelTextSurvivesLoadAndStore) {
    // The device's first four inputs each get one of these texts: an empty string, an empty
    // self-closing root, an empty root with a prolog and line breaks, and an alarm of 2 for code
    // -4.
    const std::vector<std::string> texts = {"", "<errors/>", "<?xml version=\"1.0\"?>\n<errors>\n</errors>\n",
                                            "<errors><error id=\"-4\"><alarm>2</alarm></error></errors>"};
    {
        TUnitV4& dev = bundle_->Units().AddNew(types_->TypeById(20), 5);
        ASSERT_GE(dev.AllInputs().size(), texts.size());
        // The device is stored before SaveAlarms, which addresses each channel by its IDLogDev.
        ASSERT_EQ(bundle_->Units().StoreAll(), 0);
        for (std::size_t i = 0; i < texts.size(); ++i)
            ASSERT_EQ(bundle_->Database().SaveAlarms(dev.AllInputs()[i]->IDLogDev(), texts[i]), 0);
    }
    // stored reads the alarms column straight from the file through a separate read-only
    // connection, so the model plays no part in what is compared.
    auto stored = [&] {
        SQLite::Database db(bundle_->MainDBPath(), SQLite::OPEN_READONLY);
        SQLite::Statement q(db, "SELECT alarms FROM LogDevs WHERE IDInDev=-1 ORDER BY IDLogDev");
        std::vector<std::string> out;
        while (q.executeStep() && out.size() < texts.size()) out.push_back(q.getColumn(0).getString());
        return out;
    };
    ASSERT_EQ(stored(), texts);
    Reopen();
    TUnitV4* dev = bundle_->Units().FindByAddress(5);
    ASSERT_NE(dev, nullptr);
    // Renaming the device and storing it writes the device back, and the four texts must come
    // through this unchanged.
    dev->SetName("renamed");
    ASSERT_EQ(dev->Store(), 0) << bundle_->Database().LastError();
    EXPECT_EQ(stored(), texts);
    // The fourth input's hand-written text was parsed on load: code -4 holds alarm 2.
    EXPECT_EQ(dev->AllInputs()[3]->Alarms().AlarmsFor(-4), std::vector<std::int32_t>{2});
}

TEST_F(AlarmSettingsDb, LoadAllFillsTheDefinitionList) {
    TalarmDef def{0, "Freezer warm", true, {"/bin/echo", "a b"}, {"x@example.org"}};
    // InsertAlarmDef writes only to the file; the in-memory list stays empty until Reopen loads
    // the definitions from it.
    ASSERT_EQ(bundle_->Database().InsertAlarmDef(def), 0);
    EXPECT_TRUE(bundle_->AlarmDefs().Items().empty());
    Reopen();
    const auto found = bundle_->AlarmDefs().Find(def.ID);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->Name, "Freezer warm");
    EXPECT_EQ(found->Command, def.Command);
    EXPECT_EQ(found->Mail, def.Mail);
}
