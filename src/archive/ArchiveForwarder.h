#pragma once

// The forwarder thread of the desktop program: while the data directory has joined an archive
// server, it sends what the month files and the configuration hold that the server lacks. A
// round runs at start, when woken (after a commit to the month files, after a configuration
// change) and every period. The connection is kept between rounds and made anew after a failure.
// The event log gets one alarm entry when the server is lost (also one that is down at start)
// and one when it is back, never one per round.
//
// Threads: the rounds run on this thread alone, which alone uses the connection. The settings
// are read each round through the parameters' own locking, so a server changed or cleared on the
// settings page is taken up by the next round (cleared, or no site name: the thread idles). Wake, Stop, State
// and Rounds may be called from any thread; Stop also interrupts the statement in progress, and a connection
// attempt gives up after libpq's connect_timeout, so a shut-down never waits long.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "archive/Pg.h"
#include "core/WorkerThread.h"
#include "model/UiLink.h"

namespace quillo {
class TMainDBParamsV4;
}

namespace quillo::archive {

// What the forwarder last found, as the status bar shows it.
using ForwarderState = TArchiveStatus;

// What the forwarder tells its owner; called on the forwarder thread whenever the state changed.
class ForwarderListener {
public:
    virtual ~ForwarderListener() = default;
    virtual void ForwarderStateChanged(const ForwarderState& state) = 0;
};

class TArchiveForwarder final : public WorkerThread {
public:
    static constexpr std::chrono::milliseconds kDefaultPeriod{std::chrono::minutes(3)};

    // Starts the thread; the bundle must outlive it.
    TArchiveForwarder(TMainDBParamsV4& bundle, ForwarderListener& listener,
                      std::chrono::milliseconds period = kDefaultPeriod);
    ~TArchiveForwarder() override;

    void Stop() override;
    ForwarderState State() const;
    // Rounds completed since the start (idle ones included).
    std::uint64_t Rounds() const { return rounds_.load(); }

protected:
    void Execute() override;

private:
    void Round();
    // Connects when not connected, registers the site and forwards; empty or the reason.
    std::string Forward(const std::string& server, const std::string& siteId, const std::string& site);
    void Disconnect();
    void Publish(const ForwarderState& state);

    TMainDBParamsV4& bundle_;
    ForwarderListener& listener_;
    const std::chrono::milliseconds period_;
    std::atomic<std::uint64_t> rounds_{0};

    mutable std::mutex stateMutex_;  // state_
    ForwarderState state_;

    std::mutex interruptMutex_;  // interrupt_: Stop reaches the connection's statement through it
    std::shared_ptr<PgInterrupt> interrupt_;

    // This thread only.
    std::unique_ptr<PgConnection> conn_;
    std::string server_;  // the server conn_ belongs to (and lost_ is about)
    bool lost_ = false;   // the lost entry is written, the back entry not yet
    bool counted_ = false;
    std::int64_t waiting_ = 0;
};

}  // namespace quillo::archive
