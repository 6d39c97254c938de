// The writer tells the alarm engine of the records it stored for the first time: records it finds
// stored already (a download or an import made again) are not handed on, and nothing is told of a
// transaction that did not commit.

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "MeasTestUtil.h"
#include "core/DateTime.h"
#include "storage/DBwriteMan.h"

namespace quillo::test {
namespace {

class StoredRecords {
public:
    void Take(const std::vector<TDBMeasRec>& records) {
        std::lock_guard lock(mutex_);
        for (const TDBMeasRec& r : records) dates_.push_back(r.MeasDate);
    }
    std::vector<TDateTime> Dates() {
        std::lock_guard lock(mutex_);
        return dates_;
    }

private:
    std::mutex mutex_;
    std::vector<TDateTime> dates_;
};

TEST(DBwriteManAlarms, OnlyRecordsStoredForTheFirstTimeAreTold) {
    TempDir dir;
    const TDateTime t = EncodeDateTime(2025, 1, 31, 23, 0, 0);
    auto rec = [&](int minute) {
        return MakeRec(t + minute / 1440.0, 3, 0x01, {static_cast<std::int16_t>(minute)});
    };
    StoredRecords told;
    {
        TDBwriteMan writer(dir.path());
        writer.SetStoredHook([&](const std::vector<TDBMeasRec>& r) { told.Take(r); });
        const SeqSpan a = QueueAll(writer, {rec(0), rec(10), rec(90)});  // the last in the next month
        ASSERT_TRUE(writer.WaitStored(a.first, a.last));
        EXPECT_EQ(told.Dates(),
                  (std::vector<TDateTime>{rec(0).MeasDate, rec(10).MeasDate, rec(90).MeasDate}));
        // The same records again, and one new among them.
        const SeqSpan b = QueueAll(writer, {rec(0), rec(10), rec(20), rec(90)});
        ASSERT_TRUE(writer.WaitStored(b.first, b.last));
    }
    EXPECT_EQ(told.Dates(), (std::vector<TDateTime>{rec(0).MeasDate, rec(10).MeasDate, rec(90).MeasDate,
                                                    rec(20).MeasDate}));
    // Another writer later (a second download): nothing is new.
    TDBwriteMan writer(dir.path());
    writer.SetStoredHook([&](const std::vector<TDBMeasRec>& r) { told.Take(r); });
    const SeqSpan c = QueueAll(writer, {rec(0), rec(10), rec(20), rec(90)});
    ASSERT_TRUE(writer.WaitStored(c.first, c.last));
    EXPECT_EQ(told.Dates().size(), 4u);
}

}  // namespace
}  // namespace quillo::test
