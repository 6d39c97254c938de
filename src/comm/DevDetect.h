#pragma once

// The probe of one slave address: type code, identification, channel names and units, made on
// the communication thread for the installation's bus scan.
//
// Threads: Detect runs on the caller's thread (the installation, or quillo-cli), which then
// waits on Completion() and reads the results; Step runs on the communication thread. The busy
// and request flags are atomics (Detect claims the probe with one exchange, so a second request
// is refused while one is outstanding). The results are written by Step before it signals the
// completion event and read by the caller after it waited for it, so the event orders them;
// nobody reads them while a probe is busy.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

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
    // returns 0. The caller then waits on Completion().
    int Detect(std::uint8_t address);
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

private:
    TMBMasterRTU& master_;
    std::function<void()> wake_;
    std::atomic<bool> request_{false};
    std::atomic<bool> busy_{false};
    Event completion_{Event::Mode::AutoReset, false};

    std::uint8_t address_ = 0;
    int result_ = 0;
    std::uint16_t typeWord_ = 0;
    std::uint16_t channelCount_ = 0;
    std::uint32_t serial_ = 0;
    std::array<Channel, kChannelSlots> channels_{};
};

}  // namespace quillo
