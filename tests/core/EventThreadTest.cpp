/*
 * Tests Event in its auto-reset and manual-reset modes across threads, and the life of a
 * WorkerThread. Start runs Execute on its own thread, Wake signals it, and StopAndWait sets
 * Terminated and joins. Each worker subclass calls StopAndWait in its destructor, so the thread
 * ends before the subclass's members are destroyed. An exception escaping Execute ends up as one
 * entry passed to the registered TLogSink.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/Event.h"
#include "core/Log.h"
#include "core/WorkerThread.h"

using namespace quillo;
using namespace std::chrono_literals;

// An auto-reset event releases one wait per Set and then clears itself, so the wait that follows
// times out and IsSet reads false.
TEST(Event, AutoResetReleasesOneWaitPerSet) {
    Event e(Event::Mode::AutoReset);
    EXPECT_FALSE(e.WaitFor(1ms));
    e.Set();
    EXPECT_TRUE(e.WaitFor(0ms));
    EXPECT_FALSE(e.WaitFor(1ms));  // consumed
    EXPECT_FALSE(e.IsSet());
}

// The waiters may block before or after Set; manual reset keeps the event set, so all four pass
// until Reset clears it.
TEST(Event, ManualResetStaysSetForEveryWaiter) {
    Event e(Event::Mode::ManualReset);
    std::atomic<int> released{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 4; ++i)
        waiters.emplace_back([&] {
            e.Wait();
            ++released;
        });
    e.Set();
    for (auto& t : waiters) t.join();
    EXPECT_EQ(released.load(), 4);
    EXPECT_TRUE(e.IsSet());
    e.Reset();
    EXPECT_FALSE(e.WaitFor(1ms));
}

TEST(Event, SetFromAnotherThreadWakesWaiter) {
    Event e;
    std::thread t([&] {
        std::this_thread::sleep_for(5ms);
        e.Set();
    });
    // The 10 s limit only bounds a hang; the setter fires after about 5 ms.
    EXPECT_TRUE(e.WaitFor(10s));
    t.join();
}

namespace {

// A worker in the usual shape: waits for its wake event, does one round of work per wake-up.
class CountingWorker : public WorkerThread {
public:
    CountingWorker() : WorkerThread("counting") {}
    // Stopping here, in the derived destructor, ends the thread before rounds and roundDone, which
    // Execute uses, are destroyed.
    ~CountingWorker() override { StopAndWait(); }
    std::atomic<int> rounds{0};
    Event roundDone{Event::Mode::AutoReset};

protected:
    // Terminated is read again after the wake, so a wake-up that arrives together with a stop ends
    // the loop without counting a round.
    void Execute() override {
        while (!Terminated()) {
            WaitForWake();
            if (Terminated()) break;
            ++rounds;
            roundDone.Set();
        }
    }
};

class ThrowingWorker : public WorkerThread {
public:
    ThrowingWorker() : WorkerThread("throwing") {}
    ~ThrowingWorker() override { StopAndWait(); }

protected:
    void Execute() override { throw std::runtime_error("disk on fire"); }
};

class CapturingSink : public TLogSink {
public:
    std::vector<alarmRec> entries;
    // No lock is taken, because the one test using this sink gets only the single entry of one
    // throwing thread.
    void LogEntryAdded(std::size_t, const alarmRec& e) override { entries.push_back(e); }
};

}  // namespace

// Each Wake must give exactly one round: after the i-th wake rounds reads i, and the auto-reset
// roundDone is consumed once per round.
TEST(WorkerThread, WakesStopsAndJoins) {
    CountingWorker w;
    EXPECT_FALSE(w.Started());
    w.Start();
    for (int i = 1; i <= 3; ++i) {
        w.Wake();
        ASSERT_TRUE(w.roundDone.WaitFor(10s));
        EXPECT_EQ(w.rounds.load(), i);
    }
    w.StopAndWait();
    EXPECT_TRUE(w.Terminated());
    EXPECT_TRUE(w.Finished());
    w.WaitFor();  // a second wait is harmless
}

// A worker that was never started must still stop and return, and it never reports Finished.
TEST(WorkerThread, NeverStartedStopsCleanly) {
    CountingWorker w;
    w.StopAndWait();
    EXPECT_FALSE(w.Finished());
}

// The sink is registered before the thread starts and withdrawn only after the worker is
// destroyed. Exactly one entry is expected: normal is 0, and the text holds both the exception's
// message and the thread's name.
TEST(WorkerThread, ExceptionInBodyBecomesAlarmEntry) {
    CapturingSink sink;
    RegisterLogSink(&sink);
    {
        ThrowingWorker w;
        w.Start();
        w.WaitFor();
        EXPECT_TRUE(w.Finished());
    }
    RegisterLogSink(nullptr);
    ASSERT_EQ(sink.entries.size(), 1u);
    EXPECT_EQ(sink.entries[0].normal, 0);
    EXPECT_NE(sink.entries[0].text.find("disk on fire"), std::string::npos);
    EXPECT_NE(sink.entries[0].text.find("throwing"), std::string::npos);
}

TEST(Event, WaiterMayDestroyTheEventAsSoonAsItWakes) {
    // A one-shot completion: the waiter frees the event right after Wait returns, while the setter
    // is still inside Set.
    constexpr int kRounds = 200;
    std::atomic<int> setsReturned{0};
    int seenSet = 0;
    for (int i = 0; i < kRounds; ++i) {
        auto e = std::make_unique<Event>(Event::Mode::ManualReset);
        std::thread setter([raw = e.get(), &setsReturned] {
            raw->Set();
            ++setsReturned;
        });
        e->Wait();
        seenSet += e->IsSet() ? 1 : 0;  // a manual-reset event stays set after the wait
        // The event is freed before the setter is joined, which is the overlap this test
        // exercises.
        e.reset();
        setter.join();
    }
    EXPECT_EQ(seenSet, kRounds);
    EXPECT_EQ(setsReturned.load(), kRounds);
}
