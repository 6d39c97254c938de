#include <gtest/gtest.h>

#include "ModelFixture.h"
#include "common/WriteProtect.h"

using namespace quillo;
using quillo::test::ModelTest;

using Groups = ModelTest;

TEST_F(Groups, MembersAreStoredAndLoaded) {
    TUnitV4& a = bundle_->Units().AddNew(types_->TypeById(5), 1);  // id 1, 4 inputs
    TUnitV4& b = bundle_->Units().AddNew(types_->TypeById(5), 2);  // id 2
    ASSERT_EQ(bundle_->Units().StoreAll(), 0);
    TGroup& g = bundle_->Groups().CreateGroup("Hall");
    g.AddMember(*b.AllInputs()[3]);
    g.AddMember(*a.AllInputs()[0]);
    g.AddMember(*a.AllInputs()[2]);
    g.SetActive(true);
    ASSERT_EQ(g.Store(), 0);
    EXPECT_FALSE(g.IsNew());
    EXPECT_EQ(g.Store(), 0);  // storing again adds no member rows
    g.RemoveMember(*a.AllInputs()[0]);
    auto members = g.Members();
    ASSERT_EQ(members.size(), 2u);
    EXPECT_EQ(members[1].Position, 1);

    Reopen();
    TGroup* loaded = bundle_->Groups().FindByName("Hall");
    ASSERT_NE(loaded, nullptr);
    EXPECT_TRUE(loaded->Active());
    EXPECT_EQ(bundle_->Groups().ActiveGroup(), loaded);
    members = loaded->Members();
    ASSERT_EQ(members.size(), 2u);
    EXPECT_EQ(members[0].IDLogDev, 0x20008);
    EXPECT_EQ(members[1].IDLogDev, 0x10004);
    EXPECT_FALSE(members[0].NotStored);
}

TEST_F(Groups, LastActiveRowWinsAndIdentifiersContinue) {
    TmainDB& db = bundle_->Database();
    for (const TrawGroup& row : {TrawGroup{1, "a", true}, TrawGroup{2, "b", false}, TrawGroup{5, "c", true}})
        ASSERT_EQ(db.SaveGroup(row, true), 0);
    Reopen();
    ASSERT_NE(bundle_->Groups().ActiveGroup(), nullptr);
    EXPECT_EQ(bundle_->Groups().ActiveGroup()->Name(), "c");
    EXPECT_EQ(bundle_->Groups().CreateGroup("d").ID(), 6);
    EXPECT_EQ(bundle_->Groups().CreateGroup("e").ID(), 7);
}

TEST_F(Groups, ChannelsOfDeletedDevicesAndDeletedChannels) {
    TUnitV4& a = bundle_->Units().AddNew(types_->TypeById(6), 1);  // 3 inputs
    TUnitV4& b = bundle_->Units().AddNew(types_->TypeById(6), 2);
    TGroup& g = bundle_->Groups().CreateGroup("g");
    g.AddMember(*a.AllInputs()[0]);
    g.AddMember(*a.AllInputs()[1]);
    g.AddMember(*b.AllInputs()[0]);
    ASSERT_EQ(g.Store(), 0);
    b.MarkDeleted();
    a.AllInputs()[1]->SetUState(1);  // disabled
    ASSERT_EQ(bundle_->Units().StoreAll(), 0);
    EXPECT_EQ(g.Channels().size(), 1u);
    EXPECT_EQ(g.Channels(true, true).size(), 3u);

    // On load the member of the deleted device is dropped from memory (its row stays).
    Reopen();
    TGroup* loaded = bundle_->Groups().FindByName("g");
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->Count(), 2u);

    bundle_->Units().FindById(1)->AllInputs()[0]->SetDeleted(true);
    bundle_->Groups().DropDeletedMembers();
    ASSERT_EQ(loaded->Count(), 1u);
    EXPECT_EQ(loaded->Members()[0].Position, 0);
}

TEST_F(Groups, RemoveGroupDeletesItsRows) {
    TUnitV4& a = bundle_->Units().AddNew(types_->TypeById(6), 1);
    TGroup& g = bundle_->Groups().CreateGroup("gone");
    g.AddMember(*a.AllInputs()[0]);
    ASSERT_EQ(g.Store(), 0);
    EXPECT_EQ(bundle_->Groups().RemoveGroup(&g), 0);
    EXPECT_TRUE(bundle_->Groups().Groups().empty());
    Reopen();
    EXPECT_TRUE(bundle_->Groups().Groups().empty());
    TmainDBCursorPtr cursor = bundle_->Database().OpenGroupDevsCursor(1);
    std::int32_t id = 0;
    EXPECT_EQ(bundle_->Database().FirstGroupDev(cursor, id), -1);
}

// A removal the file does not take is reported, so that no caller says it was done.
TEST_F(Groups, RemovalOnAWriteProtectedDatabaseFails) {
    TUnitV4& a = bundle_->Units().AddNew(types_->TypeById(6), 1);
    ASSERT_EQ(a.Store(), 0);
    TGroup& g = bundle_->Groups().CreateGroup("kept");
    g.AddMember(*a.AllInputs()[0]);
    ASSERT_EQ(g.Store(), 0);
    bundle_.reset();
    {
        testutil::WriteProtected protect({dir_ / "main.mdb"});
        Reopen();
        TGroup* loaded = bundle_->Groups().FindByName("kept");
        ASSERT_NE(loaded, nullptr);
        EXPECT_EQ(bundle_->Groups().RemoveGroup(loaded), -1);
        bundle_.reset();
    }
    Reopen();
    EXPECT_NE(bundle_->Groups().FindByName("kept"), nullptr);
}
