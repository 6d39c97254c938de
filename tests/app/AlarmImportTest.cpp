// Imported records raise alarms as downloaded ones do, with the records' times; the same records
// imported again (from another data file of the same logger) raise nothing new.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "ImportTestUtil.h"
#include "app/AlarmWatch.h"
#include "core/LoggerTime.h"

namespace quillo::test {
namespace {

using AlarmImportTest = ImportFixture;

TEST_F(AlarmImportTest, ImportAgainRaisesNothingNew) {
    // Channel 1 reads 10.0, 10.1, ... (one decimal place).
    LoggerFile a;
    a.count = 20;
    Write({a});
    SearchAndImport(drive_);
    Stop();
    TUnitV4* device = bundle_->Units().FindBySerial(a.serial);
    ASSERT_NE(device, nullptr);
    TInUnitV4& channel = *device->AllInputs()[0];
    channel.SetRange(0, 5);
    TalarmDef def{0, "High", false, {}, {}};
    ASSERT_EQ(bundle_->Database().InsertAlarmDef(def), 0);
    bundle_->AlarmDefs().Add(def);
    channel.Alarms().AddAlarm(-4, def.ID);

    // A later file of the same logger holds the first file's records and ten more; then a third
    // file holds the same again.
    auto importWithAlarms = [&](const LoggerFile& file) {
        Write({file});
        TAlarmWatch alarms(*bundle_);
        Start();
        writer_->SetStoredHook([&](const std::vector<TDBMeasRec>& r) { alarms.RecordsStored(r); });
        SearchAndImport(drive_);
        Stop();
        alarms.Finish();
        return alarms.Changes();
    };
    LoggerFile b = a;
    b.count = 30;
    b.readTime = a.readTime + 3600;
    b.name = "09_00_00";
    EXPECT_EQ(importWithAlarms(b), 1u);
    LoggerFile c = b;
    c.readTime = b.readTime + 3600;
    c.name = "10_00_00";
    EXPECT_EQ(importWithAlarms(c), 0u);
    EXPECT_EQ(thread_, nullptr);

    std::vector<TalarmEpisode> episodes;
    ASSERT_EQ(bundle_->Database().LoadAlarmEpisodes({}, episodes), 0);
    ASSERT_EQ(episodes.size(), 1u);
    EXPECT_EQ(episodes[0].ChannelID, channel.IDLogDev());
    EXPECT_EQ(episodes[0].Status, -4);
    EXPECT_NEAR(episodes[0].Opened, LoggerTimeToDateTime(a.firstTime + 20 * a.step), 1e-7);
    EXPECT_NEAR(episodes[0].Value, 12.0, 1e-9);
    EXPECT_TRUE(episodes[0].Active());
    // The value with the record's decimal places.
    EXPECT_EQ(log_.Count("Alarm \"High\" raised: logger " + device->Name() + ", channel " + channel.Name() +
                         ", above range, value 12.0."),
              1)
        << ::testing::PrintToString(log_.AlarmTexts());
}

}  // namespace
}  // namespace quillo::test
