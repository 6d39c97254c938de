/*
 * These tests use the bundle's group list and a real main.mdb: groups are built in memory, given
 * member channels, stored, and checked again after Reopen loads them from the file. They cover
 * which group becomes active on load, how IDs continue, and how members of deleted devices or
 * channels are dropped and renumbered. CanJoinGroup and JoiningChannels are checked for duplicates
 * and the twelve-member limit. Removals on a write-protected file must report the rows that the
 * file keeps.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <vector>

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
    // The members are added in the order b's input 3, a's input 0, a's input 2.
    g.AddMember(*b.AllInputs()[3]);
    g.AddMember(*a.AllInputs()[0]);
    g.AddMember(*a.AllInputs()[2]);
    g.SetActive(true);
    ASSERT_EQ(g.Store(), 0);
    EXPECT_FALSE(g.IsNew());
    EXPECT_EQ(g.Store(), 0);  // storing again adds no member rows
    // Removing a's input 0 leaves two members, and the positions are renumbered, so the second
    // member has Position 1.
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
    // After loading, the members keep their stored order, b's input before a's, as their IDLogDev
    // values show.
    EXPECT_EQ(members[0].IDLogDev, 0x20008);
    EXPECT_EQ(members[1].IDLogDev, 0x10004);
    EXPECT_FALSE(members[0].NotStored);
}

TEST_F(Groups, LastActiveRowWinsAndIdentifiersContinue) {
    TmainDB& db = bundle_->Database();
    // These rows are written straight to the file with IDs 1, 2 and 5, and two of them are marked
    // active.
    for (const TrawGroup& row : {TrawGroup{1, "a", true}, TrawGroup{2, "b", false}, TrawGroup{5, "c", true}})
        ASSERT_EQ(db.SaveGroup(row, true), 0);
    Reopen();
    ASSERT_NE(bundle_->Groups().ActiveGroup(), nullptr);
    // Of the two active rows, the one with ID 5, named c, is the one that ends up active after
    // loading.
    EXPECT_EQ(bundle_->Groups().ActiveGroup()->Name(), "c");
    // New IDs continue after the highest ID loaded, 5, so they are 6 and then 7.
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
    // With b deleted and a's input 1 disabled, only a's input 0 remains by default; with both
    // flags set, all three members come back.
    EXPECT_EQ(g.Channels().size(), 1u);
    EXPECT_EQ(g.Channels(true, true).size(), 3u);

    // On load the member of the deleted device is dropped from memory (its row stays).
    Reopen();
    TGroup* loaded = bundle_->Groups().FindByName("g");
    ASSERT_NE(loaded, nullptr);
    // The disabled channel of a is still a member, so two remain.
    EXPECT_EQ(loaded->Count(), 2u);

    bundle_->Units().FindById(1)->AllInputs()[0]->SetDeleted(true);
    // DropDeletedMembers removes a's input 0, now deleted, and renumbers the one left to Position
    // 0.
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
    // After reopening, the member query for group ID 1 finds no row, so the member rows went with
    // the group.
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
    // The bundle is dropped so the database is closed before the file is protected; the scope ends
    // the protection before the last Reopen.
    bundle_.reset();
    {
        testutil::WriteProtected protect({dir_ / "main.mdb"});
        Reopen();
        TGroup* loaded = bundle_->Groups().FindByName("kept");
        ASSERT_NE(loaded, nullptr);
        // The file refuses the delete, so RemoveGroup returns -1, and the group is still there
        // after the next load.
        EXPECT_EQ(bundle_->Groups().RemoveGroup(loaded), -1);
        bundle_.reset();
    }
    Reopen();
    EXPECT_NE(bundle_->Groups().FindByName("kept"), nullptr);
}

// The page passes over the channels that cannot join and goes on; quillo-cli stops at the first
// one with its reason. Both take the answers from CanJoinGroup in request order.
TEST_F(Groups, WhichChannelsCanJoin) {
    std::vector<TInUnitV4*> ch;
    for (int address = 1; address <= 4; ++address)
        for (const auto& in : bundle_->Units().AddNew(types_->TypeById(5), address).AllInputs())
            ch.push_back(in.get());
    // Four type 5 devices must give at least thirteen channels, one more than a group can hold.
    ASSERT_GE(ch.size(), 13u);
    using J = TGroupJoin;
    struct Case {
        const char* name;
        int members;  // the group's first channels; -1: no group yet
        std::vector<int> request;
        std::vector<J> answers;
    } const cases[] = {
        {"no group yet", -1, {0, 1}, {J::Joins, J::Joins}},
        {"a new channel", 2, {2}, {J::Joins}},
        {"already a member", 2, {1, 2}, {J::AlreadyMember, J::Joins}},
        {"twice in one request", -1, {3, 3, 4}, {J::Joins, J::AlreadyMember, J::Joins}},
        {"the twelfth fits, the thirteenth not", 11, {11, 12}, {J::Joins, J::GroupFull}},
        {"a full group", 12, {12}, {J::GroupFull}},
        {"a member of a full group is a duplicate", 12, {5}, {J::AlreadyMember}},
        {"thirteen asked at once",
         -1,
         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12},
         {J::Joins, J::Joins, J::Joins, J::Joins, J::Joins, J::Joins, J::Joins, J::Joins, J::Joins, J::Joins,
          J::Joins, J::Joins, J::GroupFull}},
    };
    for (const Case& c : cases) {
        TGroup* group = nullptr;
        if (c.members >= 0) {
            group = &bundle_->Groups().CreateGroup(c.name);
            for (int i = 0; i < c.members; ++i) group->AddMember(*ch[static_cast<std::size_t>(i)]);
        }
        std::vector<TInUnitV4*> request, taken;
        for (std::size_t i = 0; i < c.request.size(); ++i) {
            TInUnitV4* channel = ch[static_cast<std::size_t>(c.request[i])];
            request.push_back(channel);
            // taken holds the channels accepted earlier in this request, so they count toward
            // duplicates and toward the limit just like members.
            const J answer = CanJoinGroup(group, taken, *channel);
            EXPECT_EQ(answer, c.answers[i]) << c.name << ", channel " << i;
            if (answer == J::Joins) taken.push_back(channel);
        }
        // full starts at 99 so the test can see JoiningChannels overwrite it with the number of
        // channels turned away as full.
        std::size_t full = 99;
        EXPECT_EQ(JoiningChannels(group, request, &full), taken) << c.name;
        EXPECT_EQ(full, std::size_t(std::count(c.answers.begin(), c.answers.end(), J::GroupFull))) << c.name;
        // Each case's group is removed so that the next case starts from the groups it makes
        // itself.
        if (group) bundle_->Groups().RemoveGroup(group);
    }
}

// A member's removal leaves memory in every case; a row the file keeps is reported.
TEST_F(Groups, MemberRemovalReportsARowTheFileKeeps) {
    struct Case {
        const char* name;
        bool writeProtected;
        bool storedMember;
        int result;
        bool rowStays;
    } const cases[] = {
        {"stored member", false, true, 0, false},
        {"stored member, write-protected file", true, true, -1, true},
        {"member never stored, write-protected file", true, false, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case reopens the bundle, removes all groups, and stores device 1 if it is missing,
        // so the cases do not depend on one another.
        Reopen();
        for (TGroup* g : bundle_->Groups().Groups()) ASSERT_EQ(bundle_->Groups().RemoveGroup(g), 0);
        if (bundle_->Units().FindById(1) == nullptr) {
            ASSERT_EQ(bundle_->Units().AddNew(types_->TypeById(6), 1).Store(), 0);
        }
        TInUnitV4& stored = *bundle_->Units().FindById(1)->AllInputs()[0];
        TInUnitV4& unstored = *bundle_->Units().FindById(1)->AllInputs()[1];
        TGroup& g = bundle_->Groups().CreateGroup("g");
        // Only the first input is stored as a member; the second is added later, in the protected
        // session, and never stored, so no row exists for it.
        g.AddMember(stored);
        ASSERT_EQ(g.Store(), 0);
        const std::int32_t removed = (c.storedMember ? stored : unstored).IDLogDev();
        bundle_.reset();
        {
            std::optional<testutil::WriteProtected> protect;
            if (c.writeProtected) protect.emplace(std::vector<std::filesystem::path>{dir_ / "main.mdb"});
            Reopen();
            TGroup* loaded = bundle_->Groups().FindByName("g");
            ASSERT_NE(loaded, nullptr);
            TInUnitV4& channel = *bundle_->Units().FindInputById(removed);
            if (!c.storedMember) loaded->AddMember(channel);
            // Per the table, the result is 0 for a stored member on a writable file, -1 when a
            // protected file keeps the row, and 0 for a member never stored.
            EXPECT_EQ(loaded->RemoveMember(channel), c.result);
            // Whatever RemoveMember returns, the member is gone from memory.
            EXPECT_FALSE(loaded->HasMember(removed));
            bundle_.reset();
        }
        Reopen();
        TGroup* loaded = bundle_->Groups().FindByName("g");
        ASSERT_NE(loaded, nullptr);
        // After reloading, the row is still there only in the case where the protected file
        // refused the delete.
        EXPECT_EQ(loaded->HasMember(removed), c.rowStays);
    }
}
