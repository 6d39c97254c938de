#pragma once

// Base of every worker thread: a thread body, a terminated flag, a wake event and a wait for
// the end. Owners call Start, later Stop (marks terminated and signals the wake event) and
// WaitFor. The flag is atomic; the wake event is thread-safe; Start/WaitFor belong to the owner.
//
// A derived class must end its thread in its own destructor (StopAndWait) so that the body
// never runs against a half-destroyed object; the base destructor only checks that it did.

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "Event.h"

namespace quillo {

class WorkerThread {
public:
    explicit WorkerThread(std::string name = {});
    virtual ~WorkerThread();
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    void Start();
    // Marks the thread terminated and wakes it; does not wait.
    virtual void Stop();
    // Waits until the body has returned. Harmless when the thread never started or already ended,
    // and when called from the worker itself (then it returns at once).
    void WaitFor();
    void StopAndWait();

    // Signals the wake event without terminating.
    void Wake();

    bool Terminated() const { return terminated_.load(std::memory_order_acquire); }
    bool Started() const { return started_.load(std::memory_order_acquire); }
    bool Finished() const { return finished_.load(std::memory_order_acquire); }
    const std::string& Name() const { return name_; }

protected:
    virtual void Execute() = 0;
    // Waits for Wake/Stop; true when woken, false on time-out.
    bool WaitForWake(std::chrono::milliseconds timeout);
    void WaitForWake();
    Event& WakeEvent() { return wake_; }

private:
    void Run();

    const std::string name_;
    std::atomic<bool> terminated_{false};
    std::atomic<bool> started_{false};
    std::atomic<bool> finished_{false};
    Event wake_{Event::Mode::AutoReset};
    std::mutex joinMutex_;
    std::thread thread_;
};

}  // namespace quillo
