/*
 * Checks TRecordingUiLink, which records the calls made on it. Yes/no questions take queued
 * answers first and the default after those run out, and questions and messages go into one
 * ordered list, including calls made from several threads at once.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "model/UiLink.h"

using namespace quillo;

TEST(RecordingUiLink, AnswersInOrderThenTheDefault) {
    TRecordingUiLink link;
    link.QueueAnswers({true, false});
    link.SetDefaultAnswer(true);
    EXPECT_TRUE(link.AskYesNo("Info", "one?", TMessageIcon::Question));
    EXPECT_FALSE(link.AskYesNo("Info", "two?", TMessageIcon::Question));
    EXPECT_TRUE(link.AskYesNo("Info", "three?", TMessageIcon::Question));
    link.ShowMessage("Error", "broken", TMessageIcon::Error);
    const auto q = link.Questions();
    ASSERT_EQ(q.size(), 4u);
    EXPECT_EQ(q[1].text, "two?");
    EXPECT_EQ(q[3].icon, TMessageIcon::Error);
}

TEST(RecordingUiLink, RecordsMessagesFromManyThreads) {
    TRecordingUiLink link;
    std::vector<std::thread> threads;
    // Four threads each make 250 calls of each kind, so BusyPulse and ChannelValue must each be
    // counted 1000 times, with none lost.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 250; ++i) {
                link.BusyPulse(TBusySource::Download);
                link.ChannelValue(nullptr);
                (void)link.CurrentMeasurementChecked();
            }
        });
    link.SetCurrentMeasurement(true);
    for (auto& t : threads) t.join();
    EXPECT_EQ(link.Count("BusyPulse"), 1000u);
    EXPECT_EQ(link.Count("ChannelValue"), 1000u);
    EXPECT_TRUE(link.CurrentMeasurementChecked());
    link.ShowWindows(TShowCommand::HideSplash);
    EXPECT_EQ(link.Messages().back().arg, 6);
}
