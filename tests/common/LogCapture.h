#pragma once

// The event log entries added while a test runs (on any thread), for the tests of every layer
// that check what a job wrote into the log.

#include <algorithm>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "core/Log.h"

namespace quillo::testutil {

class LogCapture : public TLogSink {
public:
    LogCapture() { RegisterLogSink(this); }
    ~LogCapture() override { UnregisterLogSink(this); }
    void LogEntryAdded(std::size_t, const alarmRec& entry) override {
        std::lock_guard lock(mutex_);
        entries_.push_back(entry);
    }
    std::vector<alarmRec> Entries() const {
        std::lock_guard lock(mutex_);
        return entries_;
    }
    std::vector<std::string> Texts() const {
        std::vector<std::string> texts;
        for (const auto& e : Entries()) texts.push_back(e.text);
        return texts;
    }
    // How many entries say text.
    int Count(const std::string& text) const {
        const auto texts = Texts();
        return static_cast<int>(std::count(texts.begin(), texts.end(), text));
    }
    int Alarms() const { return static_cast<int>(AlarmTexts().size()); }
    std::vector<std::string> AlarmTexts() const {
        std::vector<std::string> texts;
        for (const auto& e : Entries())
            if (e.normal == 0) texts.push_back(e.text);
        return texts;
    }
    void Clear() {
        std::lock_guard lock(mutex_);
        entries_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<alarmRec> entries_;
};

}  // namespace quillo::testutil
