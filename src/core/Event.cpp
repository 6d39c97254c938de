#include "Event.h"

namespace quillo {

Event::Event(Mode mode, bool initiallySet) : mode_(mode), set_(initiallySet) {}

void Event::Set() {
    // Notify while still holding the lock: a waiter that wakes may destroy the event at once, and
    // then it must not be notified after the unlock.
    std::lock_guard lock(mutex_);
    set_ = true;
    if (mode_ == Mode::AutoReset)
        cv_.notify_one();
    else
        cv_.notify_all();
}

void Event::Reset() {
    std::lock_guard lock(mutex_);
    set_ = false;
}

bool Event::IsSet() const {
    std::lock_guard lock(mutex_);
    return set_;
}

void Event::Wait() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [this] { return set_; });
    if (mode_ == Mode::AutoReset) set_ = false;
}

bool Event::WaitFor(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    if (!cv_.wait_for(lock, timeout, [this] { return set_; })) return false;
    if (mode_ == Mode::AutoReset) set_ = false;
    return true;
}

}  // namespace quillo
