/*
 * Turns channel readings and stored measurement records into alarm episodes in the database, and
 * hands each opening and closing to TAlarmActions. ChannelRead and RecordsStored only queue inputs
 * under inputMutex_. The single Body thread takes the inputs in order and, after construction, is
 * the only one touching active_, which maps each channel to its current episode. live_, each
 * channel's latest status, is shared under liveMutex_ so that record handling can see whether the
 * current values already show a later change.
 */
#include "AlarmWatch.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "core/DateTime.h"
#include "core/Log.h"
#include "core/Tr.h"
#include "model/Units.h"

namespace quillo {
namespace {

// The longest time between a run of records and a later episode of the same status that it joins
// when no record follows the run.
constexpr TDateTime kJoinGap = 1.0 / 24;

// Only statuses listed in kAlarmStatuses can raise an alarm.
bool CanAlarm(std::int32_t status) {
    return std::find(std::begin(kAlarmStatuses), std::end(kAlarmStatuses), status) !=
           std::end(kAlarmStatuses);
}

// The status as far as alarms go: the status itself when definitions are attached to it, else 0.
std::int32_t AlarmingStatus(const TInUnitV4& channel, std::int32_t status) {
    // Status 0 is normal; a status with no attached definitions also maps to 0, so it neither
    // opens nor keeps an episode.
    if (status == 0 || !CanAlarm(status)) return 0;
    return channel.Alarms().AlarmsFor(status).empty() ? 0 : status;
}

std::string HostName() {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return {};
    return name;
}

}  // namespace

TAlarmWatch::TAlarmWatch(TMainDBParamsV4& bundle, TAlarmNotifier* notifier)
    : bundle_(bundle), actions_(notifier) {
    std::vector<TalarmEpisode> active;
    if (bundle_.Database().LoadAlarmEpisodes({true, 0, 0}, active) != 0)
        AddLogEntry(trf("The active alarms cannot be read: %s", bundle_.Database().LastError().c_str()), 0);
    // Newest first: a channel's newest active episode is its current one.
    for (const TalarmEpisode& e : active) active_.try_emplace(e.ChannelID, e);
    thread_ = std::thread([this] { Body(); });
}

TAlarmWatch::~TAlarmWatch() {
    // Draining first lets queued inputs and their actions complete; Body returns only once the
    // queue is empty.
    Finish();
    {
        std::lock_guard lock(inputMutex_);
        stopping_ = true;
    }
    inputCv_.notify_all();
    thread_.join();
}

void TAlarmWatch::ChannelRead(const TInUnitV4& channel) {
    const TChannelReading reading = channel.State().Reading();
    const std::int32_t status = AlarmingStatus(channel, reading.Status);
    // A silent logger's channels keep the time of their last reading.
    const TDateTime time = reading.Status == -1 || reading.Time == 0 ? Now() : reading.Time;
    const std::int32_t id = channel.IDLogDev();
    {
        std::lock_guard lock(liveMutex_);
        // A new channel starts with since and latest at this time; latest always advances, but
        // since moves only when the status changes.
        auto [it, added] = live_.try_emplace(id, LiveState{status, time, time});
        it->second.latest = time;
        // An unchanged status queues nothing. A first reading is always queued, even with status
        // 0, so Live can close an episode left active from before.
        if (!added && it->second.status == status) return;
        it->second.status = status;
        it->second.since = time;
    }
    Input in;
    in.live = true;
    in.channel = id;
    in.status = status;
    in.value = reading.Value;
    in.time = time;
    {
        std::lock_guard lock(inputMutex_);
        inputs_.push_back(std::move(in));
    }
    inputCv_.notify_one();
}

void TAlarmWatch::RecordsStored(const std::vector<TDBMeasRec>& records) {
    if (records.empty()) return;
    Input in;
    in.records = records;
    {
        std::lock_guard lock(inputMutex_);
        inputs_.push_back(std::move(in));
    }
    inputCv_.notify_one();
}

void TAlarmWatch::Finish() {
    {
        std::unique_lock lock(inputMutex_);
        // busy_ covers an input already popped but still being handled, so this waits for that one
        // too.
        idleCv_.wait(lock, [this] { return inputs_.empty() && !busy_; });
    }
    actions_.Wait();
}

void TAlarmWatch::Body() {
    for (;;) {
        Input in;
        {
            std::unique_lock lock(inputMutex_);
            busy_ = false;
            idleCv_.notify_all();
            inputCv_.wait(lock, [this] { return stopping_ || !inputs_.empty(); });
            // Stopping is honoured only with an empty queue, so inputs queued before destruction
            // are still handled.
            if (inputs_.empty()) return;
            in = std::move(inputs_.front());
            inputs_.pop_front();
            busy_ = true;
        }
        if (in.live)
            Live(in);
        else
            Records(in.records);
    }
}

std::optional<TAlarmWatch::LiveState> TAlarmWatch::LiveOf(std::int32_t channelId) const {
    std::lock_guard lock(liveMutex_);
    const auto it = live_.find(channelId);
    if (it == live_.end()) return std::nullopt;
    return it->second;
}

void TAlarmWatch::Live(const Input& in) {
    const auto it = active_.find(in.channel);
    if (it != active_.end()) {
        // A different status closes the current episode at the reading's time; a nonzero status
        // then opens a new one.
        if (it->second.Status == in.status) return;
        TalarmEpisode closing = it->second;
        Close(closing, in.time, in.value);
    }
    if (in.status == 0) return;
    TalarmEpisode episode;
    episode.ChannelID = in.channel;
    episode.Status = in.status;
    episode.Value = in.value;
    episode.Opened = in.time;
    Open(episode);
    // A failed insert leaves ID 0, and the channel then has no current episode.
    if (episode.ID != 0) active_[in.channel] = episode;
}

void TAlarmWatch::Records(const std::vector<TDBMeasRec>& records) {
    std::map<std::int32_t, std::vector<Sample>> byChannel;
    std::map<std::int32_t, TInUnitV4*> channels;
    TDBMeasRecAnalize decoder;
    for (const TDBMeasRec& rec : records) {
        decoder.rec = rec;
        decoder.Analyse();
        // IDCh is a bit mask of up to eight slots in the record; each set bit is decoded on its
        // own.
        for (int k = 0; k < 8; ++k) {
            const auto mask = static_cast<std::uint16_t>(1u << k);
            if ((rec.IDCh & mask) == 0) continue;
            measRecord value;
            if (decoder.GetChannel(mask, value) != 0 || !value.valid) continue;
            // Lookups are cached for this call, misses included as nullptr, so each key is looked
            // up once.
            auto [at, added] = channels.try_emplace(value.key, nullptr);
            if (added) at->second = bundle_.Units().FindInputById(value.key);
            TInUnitV4* channel = at->second;
            if (!channel || channel->Alarms().Empty()) continue;
            const std::int32_t status = AlarmingStatus(
                *channel,
                RecordAlarmStatus(value.value, value.status, channel->MinValue(), channel->MaxValue()));
            byChannel[value.key].push_back({rec.MeasDate, value.value, status, decoder.SlotAt(k).decimals});
        }
    }
    for (auto& [id, samples] : byChannel) ChannelRecords(id, samples);
}

void TAlarmWatch::ChannelRecords(std::int32_t channelId, std::vector<Sample>& samples) {
    std::stable_sort(samples.begin(), samples.end(),
                     [](const Sample& a, const Sample& b) { return a.time < b.time; });
    struct Run {
        std::int32_t status;
        TDateTime first, last;
        double value;
        int decimals;
        Sample lastSample;
        std::optional<Sample> next;  // the first record of the following run
    };
    std::vector<Run> runs;
    // Consecutive samples of equal status make one run, and each run keeps the sample that ended
    // it. Statuses 0,2,2,0 at t1..t4 give a 0-run at t1, a 2-run from t2 to t3 whose next is t4,
    // and a 0-run at t4.
    for (const Sample& s : samples) {
        if (!runs.empty() && runs.back().status == s.status) {
            runs.back().last = s.time;
            runs.back().lastSample = s;
            continue;
        }
        if (!runs.empty()) runs.back().next = s;
        runs.push_back({s.status, s.time, s.time, s.value, s.decimals, s, std::nullopt});
    }
    // The channel's episodes that the records may meet, in opening order.
    std::vector<TalarmEpisode> known;
    // Records only adds a channel together with a sample, so runs is never empty and front() and
    // back() are valid.
    if (bundle_.Database().LoadChannelAlarmEpisodes(channelId, runs.front().first, runs.back().last, known) !=
        0) {
        AddLogEntry(trf("The alarms of the stored records cannot be judged: %s",
                        bundle_.Database().LastError().c_str()),
                    0);
        return;
    }
    // The current episode may have opened outside the loaded span, so it is added when missing,
    // letting runs join or close it.
    if (const auto a = active_.find(channelId); a != active_.end()) {
        const bool listed = std::any_of(known.begin(), known.end(),
                                        [&](const TalarmEpisode& e) { return e.ID == a->second.ID; });
        if (!listed) known.push_back(a->second);
    }
    std::sort(known.begin(), known.end(),
              [](const TalarmEpisode& a, const TalarmEpisode& b) { return a.Opened < b.Opened; });
    // Keeps known in step with each change below, so later runs in this batch see the episodes
    // just opened, moved or closed.
    auto remember = [&](const TalarmEpisode& e) {
        for (TalarmEpisode& k : known)
            if (k.ID == e.ID) {
                k = e;
                return;
            }
        known.push_back(e);
        std::sort(known.begin(), known.end(),
                  [](const TalarmEpisode& a, const TalarmEpisode& b) { return a.Opened < b.Opened; });
    };
    const std::optional<LiveState> live = LiveOf(channelId);
    // The current values show this status later than time.
    auto liveShows = [&](std::int32_t status, TDateTime time) {
        return live && live->status == status && live->latest > time;
    };

    for (const Run& run : runs) {
        const auto activeIt = active_.find(channelId);
        // A normal run closes the current episode only if that episode opened no later than the
        // run and the live values do not still show its status after the run's start.
        if (run.status == 0) {
            if (activeIt != active_.end() && activeIt->second.Opened <= run.first &&
                !liveShows(activeIt->second.Status, run.first)) {
                TalarmEpisode closing = activeIt->second;
                Close(closing, run.first, run.value, run.decimals);
                remember(closing);
            }
            continue;
        }
        // A run already covered by an episode of its status (opened before the run, and still
        // active or closed no earlier than the run's start) adds nothing.
        const bool joins = std::any_of(known.begin(), known.end(), [&](const TalarmEpisode& e) {
            return e.Status == run.status && e.Opened <= run.first && (e.Active() || run.first <= e.Closed);
        });
        if (joins) continue;
        // Finds the first episode opened after the run's start, and no later than the following
        // run's first record when there is one.
        auto later = std::find_if(known.begin(), known.end(), [&](const TalarmEpisode& e) {
            return e.Opened > run.first && (!run.next || run.next->time >= e.Opened);
        });
        // Without a later record the run meets a later episode only across a short gap: an old
        // data file does not move the opening of today's episode.
        const bool meets = later != known.end() && (run.next || later->Opened - run.last <= kJoinGap);
        // A later episode of the same status is moved back to start at this run; no action
        // follows, since nothing opens or closes.
        if (meets && later->Status == run.status) {
            TalarmEpisode moved = *later;
            moved.Opened = run.first;
            moved.Value = run.value;
            if (bundle_.Database().UpdateAlarmEpisode(moved) != 0) {
                AddLogEntry(
                    trf("An alarm episode cannot be stored: %s", bundle_.Database().LastError().c_str()), 0);
                continue;
            }
            if (moved.Active()) active_[channelId] = moved;
            remember(moved);
            changes_.fetch_add(1);
            continue;
        }
        // The closing time is chosen by priority: first a later episode of another status, else
        // the next run's first record, else when the live status left this one, else the run's
        // last record if it predates the current episode. With none of these, the run stays open.
        std::optional<TDateTime> closed;
        double closingValue = run.value;
        int closingDecimals = run.decimals;
        if (run.next) {
            closed = run.next->time;
            closingValue = run.next->value;
            closingDecimals = run.next->decimals;
        }
        // An episode of another status opened in between: the channel had left this one.
        if (meets) {
            closed = later->Opened;
            closingValue = later->Value;
            // -1 makes Act format the value with the channel's display decimals.
            closingDecimals = -1;
        }
        if (!closed && live && live->status != run.status && live->latest > run.last) {
            closed = std::max(live->since, run.last);
        }
        // Older than the channel's active episode and too far from it: it ended with its records.
        if (!closed && activeIt != active_.end() && activeIt->second.Opened > run.first) {
            closed = run.last;
            closingValue = run.lastSample.value;
            closingDecimals = run.lastSample.decimals;
        }
        // A run left open replaces the current episode, which is first closed at the run's start.
        if (!closed && activeIt != active_.end()) {
            TalarmEpisode closing = activeIt->second;
            Close(closing, run.first, run.value, run.decimals);
            remember(closing);
        }
        TalarmEpisode episode;
        episode.ChannelID = channelId;
        episode.Status = run.status;
        episode.Value = run.value;
        episode.Opened = run.first;
        Open(episode, run.decimals);
        if (episode.ID == 0) continue;
        // Only an episode that stays active becomes the channel's current one: a past one leaves
        // the current one as it is.
        if (closed)
            Close(episode, *closed, closingValue, closingDecimals);
        else
            active_[channelId] = episode;
        remember(episode);
    }
}

void TAlarmWatch::Open(TalarmEpisode& episode, int decimals) {
    if (bundle_.Database().InsertAlarmEpisode(episode) != 0) {
        AddLogEntry(trf("An alarm episode cannot be stored: %s", bundle_.Database().LastError().c_str()), 0);
        return;
    }
    changes_.fetch_add(1);
    Act(episode, true, episode.Opened, episode.Value, decimals);
}

void TAlarmWatch::Close(TalarmEpisode& episode, TDateTime when, double value, int decimals) {
    // A closing time earlier than the opening is raised to the opening.
    episode.Closed = std::max(when, episode.Opened);
    // An episode closed at the very time it opened would read as active (0): never so.
    if (episode.Closed == 0) episode.Closed = 1e-9;
    if (bundle_.Database().UpdateAlarmEpisode(episode) != 0)
        AddLogEntry(trf("An alarm episode cannot be stored: %s", bundle_.Database().LastError().c_str()), 0);
    const auto it = active_.find(episode.ChannelID);
    // The episode is removed only when it is the channel's current one, so closing a past episode
    // leaves the current one alone.
    if (it != active_.end() && it->second.ID == episode.ID) active_.erase(it);
    changes_.fetch_add(1);
    Act(episode, false, episode.Closed, value, decimals);
}

void TAlarmWatch::Act(const TalarmEpisode& episode, bool raised, TDateTime when, double value, int decimals) {
    const TInUnitV4* channel = bundle_.Units().FindInputById(episode.ChannelID);
    if (!channel) return;
    TAlarmFacts facts;
    facts.Site = bundle_.Params().ArchiveSite();
    if (facts.Site.empty()) facts.Site = HostName();
    facts.Logger = channel->Device().Name();
    facts.Channel = channel->Name();
    facts.Status = episode.Status;
    // A raising with status -1 gets no value text; every clearing prints one.
    if (episode.Status != -1 || !raised) {
        char text[64];
        std::snprintf(text, sizeof text, "%.*f", decimals >= 0 ? decimals : channel->DisplayDecimals(),
                      value);
        facts.Value = text;
    }
    facts.Time = when;
    facts.Raised = raised;
    for (const std::int32_t id : channel->Alarms().AlarmsFor(episode.Status)) {
        std::optional<TalarmDef> def = bundle_.AlarmDefs().Find(id);
        if (!def) {
            // Defined since the list was loaded (by another program on the same data, say).
            std::vector<TalarmDef> defs;
            if (bundle_.Database().LoadAlarmDefs(defs) == 0) bundle_.AlarmDefs().Replace(std::move(defs));
            def = bundle_.AlarmDefs().Find(id);
        }
        // Still missing after the reload, a placeholder named by the ID keeps the occurrence in
        // the event log.
        if (!def) {
            def = TalarmDef{};
            def->ID = id;
            def->Name = trf("alarm %d", static_cast<int>(id));
        }
        actions_.Run(*def, facts);
    }
}

std::string AlarmUserName() {
    if (const passwd* pw = getpwuid(geteuid()); pw && pw->pw_name && *pw->pw_name) return pw->pw_name;
    return std::to_string(geteuid());
}

int AcknowledgeAlarmEpisode(TmainDB& db, std::int64_t id, TAlarmWatch* watch) {
    const int result = db.AckAlarmEpisode(id, AlarmUserName(), Now());
    if (result == 0 && watch) watch->NoteAcknowledged();
    return result;
}

}  // namespace quillo
