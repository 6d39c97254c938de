/*
 * Checks the device model: creating devices with the channels of their catalogue type, storing and
 * loading them through main.mdb, lookups that skip deleted devices unless asked to include them,
 * and moving a scanned device into the installed list. It also covers access from several threads,
 * stores that must fail on a write-protected main.mdb while leaving memory as stored, and the
 * group rows kept after a removal.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "ModelFixture.h"
#include "common/WriteProtect.h"
#include "core/Numbers.h"

using namespace quillo;
using quillo::test::ModelTest;

using Units = ModelTest;

// Device identifiers count up from 1, so the third device gets 3. Each input's IDLogDev puts the
// device identifier above the channel bit: input 3 of device 3 is (3<<16)|4, which is 0x30004.
TEST_F(Units, NewDeviceHasChannelsOfItsType) {
    TUnitListV4 list(&bundle_->Database(), *types_);
    list.AddNew(types_->TypeById(1), 10);
    list.AddNew(types_->TypeById(1), 11);
    TUnitV4& dev = list.AddNew(types_->TypeById(5), 12);  // 4 inputs, identifier 3
    ASSERT_EQ(dev.IDPhDev(), 3);
    EXPECT_EQ(dev.Name(), "Data Logger - panel mounted 4xI (3)");
    std::vector<std::int32_t> ids;
    for (const auto& in : dev.AllInputs()) ids.push_back(in->IDLogDev());
    EXPECT_EQ(ids, (std::vector<std::int32_t>{0x30001, 0x30002, 0x30004, 0x30008}));
    EXPECT_EQ(dev.AllInputs()[2]->Name(), "Input 3 (3)");
    EXPECT_EQ(dev.AllInputs()[2]->IDReg(), 4);
    EXPECT_EQ(dev.AllInputs()[0]->Unit(), "mA");
    EXPECT_EQ(dev.AllInputs()[0]->DecimalDivisor(), -1);
    EXPECT_EQ(list.NextID(), 4);

    // A type word missing from the catalogue gives a device of type 0 with no inputs rather than
    // failing.
    TUnitV4& unknown = list.AddFromTypeWord(0x0999, 13);
    EXPECT_EQ(unknown.IDType(), 0);
    EXPECT_TRUE(unknown.AllInputs().empty());
    EXPECT_EQ(list.AddFromTypeWord(0x10568, 14).IDType(), 20);  // only the low 16 bits count
}

// Covers every stored field of a device and its channels, plus a deleted channel and a deleted
// device. StoreAll runs twice so the row count at the end can show that a second save updates rows
// instead of adding them.
TEST_F(Units, StoreAndLoadRoundTrip) {
    {
        TUnitListV4& list = bundle_->Units();
        TUnitV4& a = list.AddNew(types_->TypeById(20), 5);
        a.SetName("Cold store 1");
        a.SetSerialNumber(0x00120ABC);
        TInUnitV4& in = *a.AllInputs()[1];
        in.SetName("Freezer");
        in.SetUnit("°F");
        in.SetDecimalDivisor(100);
        in.SetRange(-30.5, 12.25);
        in.SetNoCol(4);
        // Two alarms under code 64 and one under -3 must load back grouped by code, in the order
        // they were added.
        in.Alarms().AddAlarm(64, 3);
        in.Alarms().AddAlarm(64, 5);
        in.Alarms().AddAlarm(-3, 1);
        a.AllInputs()[4]->SetDeleted(true);
        TUnitV4& b = list.AddNew(types_->TypeById(41), 6);
        // A device marked deleted is still stored and loaded: Count includes it, while Devices and
        // a plain FindByAddress leave it out. Because it keeps its identifier 2, NextID is 3.
        b.MarkDeleted();
        ASSERT_EQ(list.StoreAll(), 0);
        ASSERT_EQ(list.StoreAll(), 0);  // saving again updates the same rows
    }
    Reopen();
    TUnitListV4& list = bundle_->Units();
    ASSERT_EQ(list.Count(), 2u);
    EXPECT_EQ(list.Devices().size(), 1u);
    TUnitV4* a = list.FindByAddress(5);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->Name(), "Cold store 1");
    EXPECT_EQ(a->SerialNumber(), 0x00120ABC);
    EXPECT_EQ(a->IDType(), 20);
    const TInUnitV4& in = *a->AllInputs()[1];
    EXPECT_EQ(in.Name(), "Freezer");
    EXPECT_EQ(in.Unit(), "°F");
    EXPECT_EQ(in.DecimalDivisor(), 100);
    EXPECT_EQ(in.MinValue(), -30.5);
    EXPECT_EQ(in.MaxValue(), 12.25);
    EXPECT_EQ(in.NoCol(), 4);
    EXPECT_EQ(in.Alarms().Codes().at(64), (std::vector<std::int32_t>{3, 5}));
    EXPECT_EQ(in.Alarms().Codes().at(-3), (std::vector<std::int32_t>{1}));
    EXPECT_TRUE(a->AllInputs()[4]->Deleted());
    EXPECT_EQ(a->Inputs().size(), 4u);
    EXPECT_EQ(a->Inputs(true).size(), 5u);
    TUnitV4* b = list.FindByAddress(6, true);
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(b->Deleted());
    EXPECT_GT(b->DateDel(), 0.0);
    EXPECT_EQ(list.FindByAddress(6), nullptr);
    EXPECT_EQ(list.NextID(), 3);

    // One row per device and per channel, whatever the number of saves.
    int rows = 0;
    TmainDBCursorPtr cursor = bundle_->Database().OpenLogDevsCursor(a->IDPhDev());
    TrawLogUnit row;
    // FirstLogDev and NextLogDev return 0 while a row remains, so the loop counts this device's
    // rows: 5, one for each input of type 20.
    for (int r = bundle_->Database().FirstLogDev(cursor, row); r == 0;
         r = bundle_->Database().NextLogDev(cursor, row))
        ++rows;
    EXPECT_EQ(rows, 5);
}

// Rows are inserted straight into the table so that deleted device 7 can share address 1 with live
// device 1. NextID is 8 because device 7 still counts. FindByAddress and FindBySerial skip it
// unless passed true, FindInputById finds its inputs unless passed false, and AllInputs holds only
// the 8 inputs of devices 1 and 2.
TEST_F(Units, NextIdentifierCountsDeletedDevicesAndLookupsSkipThem) {
    TmainDB& db = bundle_->Database();
    for (int id : {1, 2, 7}) {
        TrawUnit row;
        row.IDPhDev = id;
        row.IDType = 5;
        row.Adr = id == 7 ? 1 : id;  // the deleted device 7 reuses address 1
        row.DelFlag = id == 7;
        row.SN = 100 + id;
        ASSERT_EQ(db.InsertPhDev(row), 0);
    }
    TUnitListV4 list(&db, *types_);
    ASSERT_EQ(list.LoadAll(), 0);
    EXPECT_EQ(list.NextID(), 8);
    // Device 7 stands later in the list with the same address, but it is deleted.
    ASSERT_NE(list.FindByAddress(1), nullptr);
    EXPECT_EQ(list.FindByAddress(1)->IDPhDev(), 1);
    EXPECT_EQ(list.FindByAddress(1, true)->IDPhDev(), 7);
    EXPECT_EQ(list.FindBySerial(107), nullptr);
    EXPECT_EQ(list.FindBySerial(107, true)->IDPhDev(), 7);
    EXPECT_EQ(list.FindInputById(0x70001, false), nullptr);
    EXPECT_NE(list.FindInputById(0x70001), nullptr);
    EXPECT_NE(list.FindInputById(0x20004), nullptr);
    EXPECT_EQ(list.AllInputs().size(), 8u);
    EXPECT_EQ(list.AddNew(types_->TypeById(5), 9).IDPhDev(), 8);
}

// A second MarkDeleted must leave DateDel unchanged. ChannelKind gives -1 for the channel that is
// now deleted, where a live channel gives 1.
TEST_F(Units, MarkDeletedKeepsTheFirstDate) {
    TUnitV4& dev = bundle_->Units().AddNew(types_->TypeById(8), 3);
    dev.MarkDeleted();
    const TDateTime first = dev.DateDel();
    EXPECT_GT(first, 0.0);
    EXPECT_TRUE(dev.AllInputs()[0]->Deleted());
    dev.MarkDeleted();
    EXPECT_EQ(dev.DateDel(), first);
    EXPECT_EQ(dev.ChannelKind(dev.AllInputs()[0].get()), -1);
}

// Release takes the device out of the scanned list. Adopt gives it the installed list's next
// identifier, 3, and renumbers its inputs.
TEST_F(Units, AdoptRenumbersIntoTheInstalledList) {
    TUnitListV4& installed = bundle_->Units();
    installed.AddNew(types_->TypeById(1), 1);
    installed.AddNew(types_->TypeById(1), 2);
    TUnitListV4& scanned = bundle_->ScannedUnits();
    TUnitV4& found = scanned.AddNew(types_->TypeById(4), 17);  // 5 inputs, identifier 1 in the scratch list
    found.AllInputs()[1]->SetDeleted(true);
    const TUnitV4* raw = &found;
    TUnitV4& adopted = installed.Adopt(scanned.Release(raw));
    EXPECT_EQ(scanned.Count(), 0u);
    EXPECT_EQ(adopted.IDPhDev(), 3);
    EXPECT_EQ(installed.NextID(), 4);
    // Non-deleted inputs numbered densely from bit 0.
    std::vector<std::int32_t> ids;
    for (TInUnitV4* in : adopted.Inputs()) ids.push_back(in->IDLogDev());
    // Type 4 has 5 inputs. With input 2 deleted, the remaining four get bits 1, 2, 4 and 8 under
    // identifier 3.
    EXPECT_EQ(ids, (std::vector<std::int32_t>{0x30001, 0x30002, 0x30004, 0x30008}));
    EXPECT_EQ(installed.FindByAddress(17), &adopted);
    EXPECT_EQ(adopted.ChannelKind(adopted.Inputs()[0]), 1);
}

// StateValue and StateStatus index the channel's states. A reader thread then checks that Reading
// returns value, status and time all from one SetReading.
TEST_F(Units, ChannelStateIsOneConsistentReading) {
    TUnitV4& dev = bundle_->Units().AddNew(types_->TypeById(8), 3);
    TInUnitV4& ch = *dev.AllInputs()[0];
    EXPECT_EQ(ch.StateValue(0), 0.0);
    EXPECT_EQ(ch.SetStateValue(1, 5.0), -1);  // only state 0 exists
    EXPECT_EQ(ch.StateStatus(1), 0);
    EXPECT_EQ(ch.SetStateStatus(0, -3), 0);
    EXPECT_EQ(ch.StateStatus(0), -3);

    // A writer always sets value = status = time; a reader must never see them mixed.
    ch.State().SetReading({-1.0, -1, -1.0});
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    std::thread reader([&] {
        while (!stop) {
            const TChannelReading r = ch.State().Reading();
            // The writer puts the same number in all three fields, so any difference means the
            // fields came from two different writes.
            if (r.Value != r.Status || r.Time != r.Value) ++torn;
        }
    });
    for (int i = 0; i < 20000; ++i) ch.State().SetReading({double(i), i, double(i)});
    stop = true;
    reader.join();
    EXPECT_EQ(torn.load(), 0);
}

// Two reader threads walk AllInputs and run lookups while the main thread adds 200 devices, every
// seventh of them deleted. Count must still reach 200, deleted devices included.
TEST_F(Units, ListChangesWhileOtherThreadsIterate) {
    TUnitListV4& list = bundle_->Units();
    std::atomic<bool> stop{false};
    std::atomic<std::size_t> seen{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 2; ++t)
        readers.emplace_back([&] {
            while (!stop) {
                for (TInUnitV4* in : list.AllInputs()) seen += in->Name().size() > 0;
                list.FindByAddress(3);
                list.FindInputById(0x10001);
            }
        });
    for (int i = 0; i < 200; ++i) {
        TUnitV4& d = list.AddNew(types_->TypeById(1 + i % 80), 1 + i % 254);
        d.SetName("device " + std::to_string(i));
        if (i % 7 == 0) d.MarkDeleted();
    }
    stop = true;
    for (auto& r : readers) r.join();
    EXPECT_EQ(list.Count(), 200u);
}

// The import stores a device found in a data file before its measurement rows, and must know
// when that failed: rows under an identifier that was never stored are later read as another
// logger's. On a write-protected main.mdb every device store fails, a stored device's as well.
TEST_F(Units, StoreFailsOnAWriteProtectedDatabase) {
    // This device is stored before protection, so it must load back. Every later store, whether of
    // a new or a loaded device, returns -1.
    TUnitV4& known = bundle_->Units().AddNew(types_->TypeById(5), 3);
    ASSERT_EQ(known.Store(), 0);
    const std::string name = known.Name();
    bundle_.reset();
    {
        testutil::WriteProtected protect({dir_ / "main.mdb"});
        bundle_ = NewBundle();
        ASSERT_EQ(bundle_->OpenOrCreate(), TMainDBParamsV4::OpenResult::Opened);
        ASSERT_EQ(bundle_->LoadAll(), 0);
        TUnitListV4& list = bundle_->Units();
        ASSERT_EQ(list.Count(), 1u);
        TUnitV4& fresh = list.AddNew(types_->TypeById(20), 4);
        EXPECT_EQ(fresh.Store(), -1);
        list.Devices()[0]->SetName("Renamed");
        EXPECT_EQ(list.Devices()[0]->Store(), -1);
        EXPECT_EQ(list.StoreAll(), -1);
        bundle_.reset();
    }
    // After reopening without protection only the first device is present, under its old name, so
    // the failed stores wrote nothing.
    Reopen();
    ASSERT_EQ(bundle_->Units().Count(), 1u);
    EXPECT_EQ(bundle_->Units().Devices()[0]->Name(), name);
}

// The device page's edits and removals on a main.mdb that takes no writes: each says it failed,
// and memory (what the page shows) stays what is stored, device, channels and groups alike.
TEST_F(Units, EditsAndRemovalsThatCannotBeStoredLeaveMemoryAsStored) {
    TUnitV4& stored = bundle_->Units().AddNew(types_->TypeById(5), 3);
    stored.SetName("Boiler");
    ASSERT_EQ(stored.Store(), 0);
    TGroup& g = bundle_->Groups().CreateGroup("Heating");
    g.AddMember(*stored.AllInputs()[0]);
    ASSERT_EQ(g.Store(), 0);
    bundle_.reset();
    {
        testutil::WriteProtected protect({dir_ / "main.mdb"});
        bundle_ = NewBundle();
        ASSERT_EQ(bundle_->OpenOrCreate(), TMainDBParamsV4::OpenResult::Opened);
        ASSERT_EQ(bundle_->LoadAll(), 0);
        TUnitV4& d = *bundle_->Units().Devices()[0];
        TInUnitV4& channel = *d.AllInputs()[0];
        const std::string channelName = channel.Name();
        const double max = channel.MaxValue();

        // ApplyDeviceChange runs the edits and then stores them. When the store fails it reports
        // NotStored and undoes every edit, on the device and the channel alike.
        TStoreResult r = ApplyDeviceChange(d, [&] {
            d.SetName("Renamed");
            channel.SetName("Hall");
            channel.SetRange(-1, max + 10);
            return true;
        });
        EXPECT_EQ(r.outcome, TStoreResult::NotStored);
        EXPECT_FALSE(r.error.empty());
        EXPECT_EQ(d.Name(), "Boiler");
        EXPECT_EQ(channel.Name(), channelName);
        EXPECT_EQ(channel.MaxValue(), max);

        // RemoveDevice on the same read-only database reports NotStored and leaves the device, its
        // channel and its group membership in place.
        r = RemoveDevice(*bundle_, d);
        EXPECT_EQ(r.outcome, TStoreResult::NotStored);
        EXPECT_FALSE(d.Deleted());
        EXPECT_FALSE(channel.Deleted());
        EXPECT_EQ(bundle_->Groups().FindByName("Heating")->Count(), 1u);
        bundle_.reset();
    }
    Reopen();
    ASSERT_EQ(bundle_->Units().Devices().size(), 1u);
    EXPECT_EQ(bundle_->Units().Devices()[0]->Name(), "Boiler");
    EXPECT_EQ(bundle_->Groups().FindByName("Heating")->Count(), 1u);
}

// A removal keeps the stored group rows (loading passes over them) so that the device can come
// back with its memberships; a removed group takes them with it.
TEST_F(Units, RemovalKeepsTheGroupRowsForAReturn) {
    TUnitV4& d = bundle_->Units().AddNew(types_->TypeById(5), 3);
    ASSERT_EQ(d.Store(), 0);
    const std::int32_t channel = d.AllInputs()[0]->IDLogDev();
    TGroup& g = bundle_->Groups().CreateGroup("Heating");
    g.AddMember(*d.AllInputs()[0]);
    ASSERT_EQ(g.Store(), 0);
    const std::int32_t group = g.ID();
    // Removing the device empties the group in memory and after Reopen, yet the row naming the
    // channel stays in the table; only RemoveGroup deletes it.
    ASSERT_TRUE(RemoveDevice(*bundle_, d).Ok());
    EXPECT_EQ(g.Count(), 0u);
    Reopen();
    EXPECT_EQ(bundle_->Groups().FindByName("Heating")->Count(), 0u);
    // Lists the channel identifiers stored under the group, using the same cursor loop as the
    // device rows.
    auto rows = [&] {
        std::vector<std::int32_t> ids;
        TmainDBCursorPtr cursor = bundle_->Database().OpenGroupDevsCursor(group);
        std::int32_t id = 0;
        for (int r = bundle_->Database().FirstGroupDev(cursor, id); r == 0;
             r = bundle_->Database().NextGroupDev(cursor, id))
            ids.push_back(id);
        return ids;
    };
    EXPECT_EQ(rows(), std::vector<std::int32_t>{channel});
    ASSERT_EQ(bundle_->Groups().RemoveGroup(bundle_->Groups().FindByName("Heating")), 0);
    EXPECT_TRUE(rows().empty());
}

// DecimalsForDivisor gives the decimal places of a power of ten, from 1 giving 0 up to 10^9 giving
// 9. The values -1, 0 and 7 are not powers of ten and give 2.
TEST(DisplayDecimals, FollowTheDivisor) {
    const std::pair<std::int32_t, int> cases[] = {{1, 0},          {10, 1}, {100, 2}, {1000, 3}, {10000, 4},
                                                  {1000000000, 9}, {-1, 2}, {0, 2},   {7, 2}};
    for (const auto& [divisor, decimals] : cases) EXPECT_EQ(DecimalsForDivisor(divisor), decimals) << divisor;
}
