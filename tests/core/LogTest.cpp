/*
 * Tests the process-wide event log and status lines. AddLogEntry stores each entry under the next
 * index and passes it, with that index, to the registered TLogSink. NewStatus, SetStatus and
 * FreeStatus create, fill and remove status lines, and the sink is told of each change.
 * TStatusRotation picks the active line to show on each tick. The log and the line list persist
 * across tests, so each test counts from the size it reads at its start.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/Log.h"

using namespace quillo;

namespace {

// LogEntryAdded is called on whichever thread adds the entry, so the mutex guards added while
// several threads log at once.
class RecordingSink : public TLogSink {
public:
    std::mutex m;
    std::vector<std::pair<std::size_t, alarmRec>> added;
    std::atomic<int> statusChanges{0};
    void LogEntryAdded(std::size_t index, const alarmRec& e) override {
        std::lock_guard lock(m);
        added.emplace_back(index, e);
    }
    void StatusLinesChanged() override { ++statusChanges; }
};

// Builds a plain line for the rotation tests; progress defaults to -1.
alarmRec Line(const char* text, bool active, int progress = -1) {
    alarmRec r;
    r.text = text;
    r.active = active ? 1 : 0;
    r.progress = progress;
    return r;
}

}  // namespace

// 4 threads add 200 entries each. Every 50th entry (i = 0, 50, 100, 150) has normal 0, which makes
// 4 per thread and 16 in all. Each index must be reported once, the lowest must equal the count
// before, and the stored entry at each index must match what the sink received and carry a time
// stamp.
TEST(EventLog, EntriesFromManyThreadsAllArriveInOrderOfIndex) {
    RecordingSink sink;
    RegisterLogSink(&sink);
    const std::size_t before = LogEntryCount();
    constexpr int kThreads = 4, kPerThread = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < kPerThread; ++i)
                AddLogEntry(std::to_string(t) + "/" + std::to_string(i), i % 50 == 0 ? 0 : 1);
        });
    for (auto& th : threads) th.join();
    RegisterLogSink(nullptr);

    ASSERT_EQ(LogEntryCount(), before + kThreads * kPerThread);
    ASSERT_EQ(sink.added.size(), static_cast<std::size_t>(kThreads * kPerThread));
    std::set<std::size_t> indexes;
    for (const auto& [index, entry] : sink.added) {
        indexes.insert(index);
        const auto stored = LogEntryAt(index);
        ASSERT_TRUE(stored.has_value());
        EXPECT_EQ(stored->text, entry.text);
        EXPECT_EQ(stored->normal, entry.normal);
        EXPECT_GT(stored->time, 0.0);
    }
    EXPECT_EQ(indexes.size(), sink.added.size());
    EXPECT_EQ(*indexes.begin(), before);
    // Only the entries of this test are counted; 4 threads times 200/50 gives the 16 entries with
    // normal 0.
    const auto all = LogEntriesFrom(before);
    EXPECT_EQ(std::count_if(all.begin(), all.end(), [](const alarmRec& r) { return r.normal == 0; }),
              kThreads * (kPerThread / 50));
}

// A sink that goes away withdraws itself only: a sink registered after it keeps its entries.
TEST(EventLog, WithdrawingASinkLeavesALaterOneInPlace) {
    RecordingSink first, second;
    RegisterLogSink(&first);
    RegisterLogSink(&second);
    UnregisterLogSink(&first);
    AddLogEntry("for the second", 1);
    UnregisterLogSink(&second);
    AddLogEntry("for nobody", 1);
    EXPECT_TRUE(first.added.empty());
    ASSERT_EQ(second.added.size(), 1u);
    EXPECT_EQ(second.added[0].second.text, "for the second");
}

// No sink is registered here, yet the entry is stored. An index one past the end gives an empty
// optional rather than failing.
TEST(EventLog, EntriesWithoutSinkAreKept) {
    const std::size_t before = LogEntryCount();
    AddLogEntry("", 1);  // empty texts are allowed
    ASSERT_EQ(LogEntryCount(), before + 1);
    EXPECT_EQ(LogEntryAt(before)->text, "");
    EXPECT_FALSE(LogEntryAt(before + 1).has_value());
}

// The expected 3 notifications are one each for NewStatus, SetStatus and the first FreeStatus.
// FreeStatus sets the caller's pointer to null, so the second call sees an empty reference and
// adds none.
TEST(StatusLines, LifecycleAndNotifications) {
    RecordingSink sink;
    RegisterLogSink(&sink);
    const std::size_t before = StatusLines().size();

    TStatusLine* line = NewStatus();
    ASSERT_NE(line, nullptr);
    auto content = StatusLineContent(line);
    ASSERT_TRUE(content.has_value());
    EXPECT_EQ(content->active, 0);  // new lines start inactive

    SetStatus(line, "Downloading", 40, 1);
    content = StatusLineContent(line);
    EXPECT_EQ(content->text, "Downloading");
    EXPECT_EQ(content->progress, 40);
    EXPECT_EQ(content->active, 1);
    EXPECT_GT(content->time, 0.0);
    EXPECT_EQ(StatusLines().size(), before + 1);

    FreeStatus(line);
    EXPECT_EQ(line, nullptr);
    EXPECT_EQ(StatusLines().size(), before);
    FreeStatus(line);  // empty reference: nothing happens
    RegisterLogSink(nullptr);
    EXPECT_EQ(sink.statusChanges.load(), 3);
}

// Writers create, set and free lines while the reader copies the list. seen and torn are written
// only by the reader and read only after its join, so they need no atomics.
TEST(StatusLines, ConcurrentWritersAndReaders) {
    const std::size_t before = StatusLines().size();
    std::atomic<bool> stop{false};
    // A reader sees every line either new (empty, inactive) or fully set, never half-written.
    std::size_t seen = 0, torn = 0;
    std::thread reader([&] {
        while (!stop) {
            for (const alarmRec& l : StatusLines()) {
                // A line counts as torn when it is neither fresh nor holds all three fields of
                // SetStatus.
                ++seen;
                const bool fresh = l.text.empty() && l.active == 0;
                const bool set = l.text == "working" && l.active == 1 && l.progress >= 0 && l.progress <= 100;
                if (!fresh && !set) ++torn;
            }
        }
    });
    std::vector<std::thread> writers;
    for (int t = 0; t < 3; ++t)
        writers.emplace_back([] {
            for (int i = 0; i < 300; ++i) {
                TStatusLine* l = NewStatus();
                SetStatus(l, "working", i % 101, 1);
                FreeStatus(l);
            }
        });
    for (auto& w : writers) w.join();
    stop = true;
    reader.join();
    EXPECT_EQ(torn, 0u) << "of " << seen;
    EXPECT_EQ(StatusLines().size(), before);  // every line freed
}

// Tick skips inactive lines and moves through the active ones, wrapping at the end. For a, b
// (inactive), c this gives a, c, a, c. With no active line Tick returns nothing and Index reads
// -1.
TEST(StatusRotation, Ticks) {
    struct Case {
        const char* name;
        std::vector<alarmRec> lines;
        std::vector<const char*> shown;  // per tick, "" = nothing shown
    } cases[] = {
        {"no lines", {}, {"", ""}},
        {"only the second of three active",
         {Line("a", false), Line("b", true), Line("c", false)},
         {"b", "b", "b"}},
        {"two active alternate", {Line("a", true), Line("b", false), Line("c", true)}, {"a", "c", "a", "c"}},
        {"none active", {Line("a", false), Line("b", false)}, {"", ""}},
        {"one active stays", {Line("x", true)}, {"x", "x"}},
    };
    for (const auto& c : cases) {
        TStatusRotation rotation;
        for (const char* expected : c.shown) {
            const auto shown = rotation.Tick(c.lines);
            EXPECT_EQ(shown ? shown->text : std::string(), expected) << c.name;
            if (!shown) {
                EXPECT_EQ(rotation.Index(), -1) << c.name;
            }
        }
    }
}

// Three ticks leave the index at 2. After the list shrinks to one line, the next tick must wrap to
// "a" and not read past the end.
TEST(StatusRotation, SurvivesLinesRemovedBetweenTicks) {
    TStatusRotation rotation;
    std::vector<alarmRec> lines = {Line("a", true), Line("b", true), Line("c", true)};
    rotation.Tick(lines);
    rotation.Tick(lines);
    rotation.Tick(lines);  // index 2
    lines.resize(1);
    const auto shown = rotation.Tick(lines);
    ASSERT_TRUE(shown.has_value());
    EXPECT_EQ(shown->text, "a");
}
