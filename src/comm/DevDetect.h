#pragma once

// The probe of one slave address: type code, identification, channel names and units, made on
// the communication thread for the installation's bus scan.
//
// The scan is quick because an empty address costs only the scan time-out: the first request of a
// probe (the type code) waits that long and is not repeated, and only an address that answered is
// read on with the normal time-out and repetitions. A logger slower than the scan time-out shows
// itself later: its answer is still arriving when the next request goes out, or lands as a
// foreign or broken frame in the next probe's wait. The probe that sees such a sign probes its own
// address again with the normal time-out at once and lists the earlier quickly probed addresses
// the late answer may have come from or disturbed (Rechecks: from its sender on when a whole frame
// names it, else every quick miss of the last time-out), which the scan then probes again with
// full=true.
//
// Threads: Detect runs on the caller's thread (the installation, or quillo-cli), which then
// waits on Completion() and reads the results; Step runs on the communication thread. The busy
// and request flags are atomics (Detect claims the probe with one exchange, so a second request
// is refused while one is outstanding). The results are written by Step before it signals the
// completion event and read by the caller after it waited for it, so the event orders them;
// nobody reads them while a probe is busy.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "comm/MBMasterRTU.h"
#include "core/Event.h"

namespace quillo {

class TDevDetect {
public:
    static constexpr int kChannelSlots = 8;

    struct Channel {
        std::string name;
        bool nameRead = false;
        std::string unit;
        bool unitRead = false;
    };

    // wake: signals the communication thread's wake event.
    TDevDetect(TMBMasterRTU& master, std::function<void()> wake);

    // -1 while a probe is busy (that probe is left alone); else starts a probe of address and
    // returns 0. The caller then waits on Completion(). full: the first request waits the normal
    // time-out with its repetitions too (a recheck, or an address nothing follows).
    int Detect(std::uint8_t address, bool full = false);
    // The scan time-out in ms (parameter ScanTimeOut); 0 or less: every probe is a full one.
    void SetScanTimeout(int milliseconds) { scanTimeoutMs_.store(milliseconds); }
    int ScanTimeout() const { return scanTimeoutMs_.load(); }
    Event& Completion() { return completion_; }
    bool Busy() const { return busy_.load(); }

    // Communication thread: -1 when no probe is requested, else probes and returns 0.
    int Step();

    // Results of the last probe, valid after its completion.
    std::uint8_t Address() const { return address_; }
    int Result() const { return result_; }  // kMBOk: the last library call of the probe succeeded
    std::uint16_t TypeWord() const { return typeWord_; }
    std::uint16_t ChannelCount() const { return channelCount_; }
    std::uint32_t SerialNumber() const { return serial_; }
    const Channel& ChannelAt(int i) const { return channels_[i]; }
    // Whether the first request waited only the scan time-out (and nothing made it probe again).
    bool Quick() const { return quick_; }
    // Earlier addresses whose quick probe may have missed a late answer, to be probed again with
    // full=true; each is handed out once.
    const std::vector<std::uint8_t>& Rechecks() const { return rechecks_; }

private:
    using Clock = std::chrono::steady_clock;
    struct QuickMiss {
        std::uint8_t address;
        Clock::time_point sent;
    };
    int ReadTypeCode(std::uint16_t& word);

    TMBMasterRTU& master_;
    std::function<void()> wake_;
    std::atomic<bool> request_{false};
    std::atomic<bool> busy_{false};
    std::atomic<bool> full_{false};
    std::atomic<int> scanTimeoutMs_{0};
    Event completion_{Event::Mode::AutoReset, false};

    std::uint8_t address_ = 0;
    int result_ = 0;
    std::uint16_t typeWord_ = 0;
    std::uint16_t channelCount_ = 0;
    std::uint32_t serial_ = 0;
    std::array<Channel, kChannelSlots> channels_{};
    bool quick_ = false;
    std::vector<std::uint8_t> rechecks_;
    // Communication thread only: unanswered quick probes recent enough for a late answer.
    std::deque<QuickMiss> misses_;
};

}  // namespace quillo
