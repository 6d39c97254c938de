// Which channels a report can be made of, over a real main.mdb: installed ones, a disabled one,
// one marked deleted, and those of a logger removed through the device page's path, before and
// after the configuration is loaded again.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/ReportChannels.h"
#include "model/ModelFixture.h"

namespace quillo {
namespace {

class ReportChannels : public test::ModelTest {
protected:
    // Loggers A, B and C of four inputs each, named "A1".."C4"; A2 disabled, A3 deleted, B removed.
    void SetUp() override {
        test::ModelTest::SetUp();
        for (const char* name : {"A", "B", "C"}) {
            TUnitV4& device = bundle_->Units().AddNew(types_->TypeById(5), name[0] - 'A' + 1);
            int k = 0;
            for (const auto& in : device.AllInputs()) {
                in->SetName(name + std::to_string(++k));
                in->SetUnit("°C");
                in->SetRange(-10, 40 + k);
            }
        }
        ASSERT_EQ(bundle_->Units().StoreAll(), 0);
        TUnitV4& a = *bundle_->Units().FindById(1);
        a.AllInputs()[1]->SetUState(1);
        a.AllInputs()[2]->SetDeleted(true);
        ASSERT_EQ(a.Store(), 0);
        ASSERT_TRUE(RemoveDevice(*bundle_, *bundle_->Units().FindById(2)).Ok());
    }

    std::vector<std::string> Listed() const {
        std::vector<std::string> names;
        for (const TInUnitV4* channel : ReportableChannels(*bundle_)) {
            names.push_back(channel->Name());
            if (ChannelShownDeleted(*channel)) names.back() += " (deleted)";
        }
        return names;
    }
};

TEST_F(ReportChannels, InstalledFirstThenDeletedAndRemovedLoggersChannels) {
    // The disabled A2 stays out; the deleted A3 and the removed logger's channels follow the
    // installed ones, in the order of the device list.
    const std::vector<std::string> expected = {"A1",           "A4",           "C1",           "C2",
                                               "C3",           "C4",           "A3 (deleted)", "B1 (deleted)",
                                               "B2 (deleted)", "B3 (deleted)", "B4 (deleted)"};
    EXPECT_EQ(Listed(), expected);

    // Removal keeps what a report of them needs: the rows come back from main.mdb with their
    // identifiers, names, units and ranges, and a report finds them by identifier.
    Reopen();
    EXPECT_EQ(Listed(), expected);
    TInUnitV4* b3 = bundle_->Units().FindInputById(0x20004);
    ASSERT_NE(b3, nullptr);
    EXPECT_EQ(b3->Name(), "B3");
    EXPECT_EQ(b3->Unit(), "°C");
    EXPECT_EQ(b3->MaxValue(), 43);
    EXPECT_EQ(bundle_->Units().FindInputById(0x20004, false), nullptr);
}

}  // namespace
}  // namespace quillo
