#pragma once

// The alarm engine: opens an episode when a channel enters a status that has alarms attached
// (its alarm settings list definitions for the status) and closes it when the channel leaves it,
// running the definitions' actions once at each end. Owned by the desktop's port control and by
// each quillo-cli run that uses the bus or imports.
//
// It is fed by the current values (the communication thread, after it set a channel's reading)
// and by the records the measurement writer stored for the first time (a download or an import;
// the same records stored again are not handed on, so they raise nothing new). A record's status
// is its flag status or, when it has none, the channel's range judged as the reports judge it;
// an episode opened or closed by records carries the records' times.
//
// Current values and records of the same period make one episode, not two:
// - a run of records in a status joins an episode of the same channel and status that was active
//   at the run's first record;
// - a run that ends where such an episode opened (no record of another status between them; when
//   no record follows the run, the episode opened at most an hour after the run's last record)
//   joins it too, and the episode's opening moves back to the run's first record (no actions: its
//   opening actions ran already);
// - otherwise the run opens an episode of its own, closed by the next record of another status,
//   by an episode of another status opened before that, or by the current values when they have
//   shown another status since, or at its last record when the channel's active episode opened
//   later; with none of these it stays active (and closes the channel's active episode);
// - records do not close an active episode while the current values show its status at a later
//   time than the records.
// Episodes are kept in main.mdb; the active ones are read at the start, so after a restart an
// active episode stays active and its opening actions do not run again.
//
// Threads: ChannelRead runs on the communication thread and only compares the channel's status
// with the last one seen (a small map under its own mutex), queuing a change; RecordsStored runs
// on the writer thread and only queues a copy. One engine thread judges what was queued, in order,
// and stores the episodes; the actions run on TAlarmActions' threads. Changes, NoteAcknowledged,
// Finish and the setters may be called from any thread.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/AlarmActions.h"
#include "model/Alarms.h"
#include "model/Bundle.h"

namespace quillo {

class TAlarmWatch final : public TAlarmFeed {
public:
    TAlarmWatch(TMainDBParamsV4& bundle, TAlarmNotifier* notifier = nullptr);
    ~TAlarmWatch() override;  // waits for actions in progress up to their limits
    TAlarmWatch(const TAlarmWatch&) = delete;
    TAlarmWatch& operator=(const TAlarmWatch&) = delete;

    // Monotonic counter, bumped whenever an episode opens, closes or is acknowledged (views poll
    // it on a GUI timer and reload only when it moved). Any thread.
    std::uint64_t Changes() const { return changes_.load(); }
    void NoteAcknowledged() { changes_.fetch_add(1); }

    void SetNotifier(TAlarmNotifier* notifier) { actions_.SetNotifier(notifier); }
    // Each command's time limit (default TAlarmActions::kDefaultLimit).
    void SetCommandLimit(std::chrono::milliseconds limit) { actions_.SetLimit(limit); }

    // TAlarmFeed
    void ChannelRead(const TInUnitV4& channel) override;
    void RecordsStored(const std::vector<TDBMeasRec>& records) override;

    // Blocks until everything fed so far is judged and stored and its actions have ended (each
    // command at most its limit).
    void Finish();

private:
    struct LiveState {
        std::int32_t status = 0;  // alarm status, 0 for none
        TDateTime since = 0;      // first reading in it
        TDateTime latest = 0;     // latest reading
    };
    struct Input {
        bool live = false;
        std::int32_t channel = 0;  // live
        std::int32_t status = 0;   // live
        double value = 0;          // live
        TDateTime time = 0;        // live
        std::vector<TDBMeasRec> records;
    };
    struct Sample {
        TDateTime time;
        double value;
        std::int32_t status;
        int decimals;  // the record's decimal places
    };

    void Body();
    void Live(const Input& in);
    void Records(const std::vector<TDBMeasRec>& records);
    void ChannelRecords(std::int32_t channelId, std::vector<Sample>& samples);
    std::optional<LiveState> LiveOf(std::int32_t channelId) const;
    // Stores the episode opened (the caller makes it the channel's active one when it stays so) /
    // closed and runs its actions; the value is told with these
    // decimal places (-1: the channel's, as it shows the current value).
    void Open(TalarmEpisode& episode, int decimals = -1);
    void Close(TalarmEpisode& episode, TDateTime when, double value, int decimals = -1);
    void Act(const TalarmEpisode& episode, bool raised, TDateTime when, double value, int decimals);

    TMainDBParamsV4& bundle_;
    TAlarmActions actions_;
    std::atomic<std::uint64_t> changes_{0};

    // The current values' last alarm status per channel (communication thread and engine).
    mutable std::mutex liveMutex_;
    std::map<std::int32_t, LiveState> live_;

    // The engine's input (any feeding thread and the engine).
    std::mutex inputMutex_;
    std::condition_variable inputCv_;
    std::condition_variable idleCv_;
    std::deque<Input> inputs_;
    bool busy_ = false;
    bool stopping_ = false;

    // Engine thread only.
    std::map<std::int32_t, TalarmEpisode> active_;  // the active episode per channel
    std::thread thread_;
};

// The login name of the user running the program (its effective user, as a service sees it; the
// user number when it has no name).
std::string AlarmUserName();
// Acknowledges the episode in that user's name at the current time; the result is that of
// TmainDB::AckAlarmEpisode (0 done, 1 acknowledged already, -1 none or a failure). A watch that is
// given hears of it.
int AcknowledgeAlarmEpisode(TmainDB& db, std::int64_t id, TAlarmWatch* watch = nullptr);

}  // namespace quillo
