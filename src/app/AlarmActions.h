#pragma once

// What an alarm does when its episode opens or closes, on threads of its own: the event-log
// entry, the desktop notification, the command and the e-mail. The communication thread and the
// measurement writer only queue; a slow mail server or a command that hangs holds up one of the
// runner threads, never the bus, and a command is stopped at its time limit.
//
// Threads: Queue, Wait and the setters may be called from any thread; the queue and the count of
// unfinished actions are guarded by one mutex; the notifier pointer and the limit are atomics.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/DateTime.h"
#include "storage/AlarmRecords.h"

namespace quillo {

class TAlarmNotifier {  // implemented above app (QtDBus); may be absent
public:
    virtual ~TAlarmNotifier() = default;
    virtual void Notify(const std::string& title,
                        const std::string& body) = 0;  // any thread; quiet when no bus
};

// The facts of one raising or clearing, as the actions tell them.
struct TAlarmFacts {
    std::string Site;     // the central archive's site name, else the host name
    std::string Logger;   // the device's name
    std::string Channel;  // the channel's name
    std::int32_t Status = 0;
    std::string Value;   // as the channel shows it; empty for no reply
    TDateTime Time = 0;  // of the reading or record
    bool Raised = true;  // false: cleared
};

// The time as ISO 8601 local time (yyyy-mm-ddThh:nn:ss).
std::string AlarmTimeText(TDateTime time);
// The event-log text of a raising or clearing of the alarm.
std::string AlarmEntryText(const TalarmDef& def, const TAlarmFacts& facts);

// Runs a program with its argument vector as given (no shell), these variables added to the
// environment, standard input and output on /dev/null; stops it (its process group) with SIGTERM
// and then SIGKILL when it outlives limit. input, when not empty, is written to its standard input
// instead.
struct TProgramResult {
    enum Kind { Exited, Signalled, TimedOut, NotStarted } kind = NotStarted;
    int code = 0;  // exit status, signal number, or the errno of the start
};
TProgramResult RunProgram(const std::vector<std::string>& argv,
                          const std::vector<std::pair<std::string, std::string>>& env,
                          std::chrono::milliseconds limit, const std::string* input = nullptr);
// The sendmail program: in PATH, else /usr/sbin, else /usr/lib; empty when there is none.
std::string FindSendmail();

class TAlarmActions {
public:
    static constexpr std::chrono::milliseconds kDefaultLimit{60000};
    static constexpr int kRunners = 3;

    explicit TAlarmActions(TAlarmNotifier* notifier = nullptr);
    // Waits for every queued action (each command at most its limit).
    ~TAlarmActions();
    TAlarmActions(const TAlarmActions&) = delete;
    TAlarmActions& operator=(const TAlarmActions&) = delete;

    void SetNotifier(TAlarmNotifier* notifier) { notifier_.store(notifier); }
    void SetLimit(std::chrono::milliseconds limit) { limitMs_.store(limit.count()); }
    std::chrono::milliseconds Limit() const { return std::chrono::milliseconds(limitMs_.load()); }

    // Writes the event-log entry now and queues the rest of the definition's actions.
    void Run(const TalarmDef& def, const TAlarmFacts& facts);
    // Blocks until every action queued so far has ended.
    void Wait();

private:
    struct Job {
        TalarmDef def;
        TAlarmFacts facts;
    };
    void Runner();
    void Perform(const Job& job);
    void RunCommand(const Job& job);
    void SendMail(const Job& job);

    std::atomic<TAlarmNotifier*> notifier_;
    std::atomic<std::int64_t> limitMs_{kDefaultLimit.count()};
    std::mutex mutex_;
    std::condition_variable queued_;
    std::condition_variable done_;
    std::deque<Job> jobs_;
    // Definitions whose actions are running: the next of the same definition waits, so that a
    // clearing never overtakes its raising.
    std::vector<std::int32_t> running_;
    int unfinished_ = 0;  // queued or running
    bool stopping_ = false;
    std::vector<std::thread> runners_;
};

}  // namespace quillo
