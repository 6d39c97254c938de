#pragma once

// The polled values of every channel, kept in memory for the live trend.
//
// Owner: the port control, TMeasureLog::Trend() (src/app/MeasureLog.h): it lives from before the
// polling starts until after the communication thread has ended, and the views reach it through
// the port control. The communication thread feeds it from the current-value polling
// (TInSeriesAskDiff::SetTrend): every reading of every polled channel, a poll without a reply as a
// point with status -1; at the end of each poll cycle the rings of channels no longer polled
// (removed) go.
//
// Each channel has a ring of points, oldest first. Points older than the newest minus the span
// drop out, and no ring holds more than Cap() points: the port control asks for one poll cycle
// per 500 ms at most, so a channel gets at most two readings a second (a lone logger on a fast
// line); Cap() is the span at that rate. What the rings hold together is bounded by the line: a
// poll cycle of 254 loggers with 8 channels each takes seconds on the bus, so the points of a day
// are a few thousand per channel, not the cap.
//
// A point costs 9 bytes: the time as milliseconds from its block's start (4 bytes), the value as
// a float (what a logger gives, 16 bits over a power of ten, keeps all its digits: the value shows
// as the table shows it for the channel's decimals) and the status as a byte (an index into the
// store's table of the status codes seen; there are a handful). Points are kept in blocks of
// kBlockPoints, so a ring grows and shrinks by a block and never holds more room than it uses.
// Times are kept to the millisecond, as the clock gives them.
//
// A reading older than the newest point of its channel (the clock was set back) takes the place of
// the points at and after its time: the trend goes on from the new time.
//
// Threads: Add from the communication thread, PointsAfter from the GUI thread, all others from
// any thread. The channel map is guarded by a shared mutex, each ring by its own mutex;
// PointsAfter holds a ring's mutex only while copying the points it returns (a view asks for
// those newer than it has).

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "core/DateTime.h"
#include "model/Alarms.h"

namespace quillo {

struct TtrendPoint {
    TDateTime Time = 0;
    double Value = 0;
    std::int32_t Status = 0;
};

class TTrendStore {
public:
    // The fastest a channel is polled: once per cycle of the port control.
    static constexpr std::int32_t kFastestPollMs = 500;
    static constexpr std::size_t kBlockPoints = 128;

    explicit TTrendStore(std::int32_t spanSeconds = 86400);  // how far back each channel reaches
    ~TTrendStore();
    TTrendStore(const TTrendStore&) = delete;
    TTrendStore& operator=(const TTrendStore&) = delete;

    // One reading of a channel, as the poll gave it (the communication thread). Any thread.
    void Add(std::int32_t channelId, const TChannelReading& reading);
    // The channel's points newer than `after` (Time > after), oldest first. Any thread.
    std::vector<TtrendPoint> PointsAfter(std::int32_t channelId, TDateTime after) const;
    std::uint64_t Changes() const;    // bumped by every Add
    std::size_t MemoryBytes() const;  // what the rings hold
    void Clear();

    // Drops the rings of every channel not listed (the channels polled in a whole cycle).
    void Retain(const std::vector<std::int32_t>& channelIds);
    std::int32_t SpanSeconds() const { return spanSeconds_; }
    // The most points a channel's ring holds.
    std::size_t Cap() const { return cap_; }
    std::size_t PointCount(std::int32_t channelId) const;
    std::size_t Channels() const;

private:
    struct Block;
    struct Ring;

    std::uint8_t StatusCode(std::int32_t status);
    std::int32_t StatusOf(std::uint8_t code) const { return statuses_[code].load(std::memory_order_acquire); }
    Ring& RingFor(std::int32_t channelId);
    void PushPoint(Ring& ring, std::int64_t ms, float value, std::uint8_t code);

    const std::int32_t spanSeconds_;
    const std::int64_t spanMs_;
    const std::size_t cap_;
    mutable std::shared_mutex mapMutex_;
    std::map<std::int32_t, std::unique_ptr<Ring>> rings_;
    std::atomic<std::uint64_t> changes_{0};
    std::atomic<std::size_t> blocks_{0};
    // Status codes seen, by their byte; written once each under statusMutex_, read without it (a
    // code is stored in a ring only after its entry was written).
    std::mutex statusMutex_;
    std::array<std::atomic<std::int32_t>, 256> statuses_{};
    std::atomic<int> statusCount_{0};
};

}  // namespace quillo
