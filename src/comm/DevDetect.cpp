#include "comm/DevDetect.h"

#include <algorithm>
#include <utility>

#include "comm/LoggerProtocol.h"
#include "core/Identifiers.h"

namespace quillo {

TDevDetect::TDevDetect(TMBMasterRTU& master, std::function<void()> wake)
    : master_(master), wake_(std::move(wake)) {}

namespace {

// Beyond the normal time-out, a late answer may come this much later still: the hand-over between
// the scan's thread and ours, and the sending of the reply itself.
constexpr std::chrono::milliseconds kLateMargin{100};

}  // namespace

int TDevDetect::Detect(std::uint8_t address, bool full) {
    bool expected = false;
    if (!busy_.compare_exchange_strong(expected, true)) return -1;
    full_.store(full);
    quick_ = false;
    rechecks_.clear();
    typeWord_ = 0;
    channelCount_ = 0;
    serial_ = 0;
    result_ = 1;
    address_ = address;
    // Reset before the thread can see the request, so the caller never misses its own completion.
    completion_.Reset();
    request_.store(true);
    if (wake_) wake_();
    return 0;
}

int TDevDetect::ReadTypeCode(std::uint16_t& word) {
    const int scanMs = scanTimeoutMs_.load();
    const bool quick = !full_.load() && scanMs > 0;
    const TMBHandle line = master_.Handle();
    line->TakeLateSigns();  // older ones belong to requests that were not ours
    const Clock::time_point sent = Clock::now();
    int r = quick ? master_.ReadHoldingRegistersOnce(address_, ztr40::kRegType, 1, &word, scanMs)
                  : master_.ReadHoldingRegisters(address_, ztr40::kRegType, 1, &word);
    // Also a full probe looks: the last address of a scan is probed fully, and only its wait can
    // still catch the late answer of a quick probe just before it.
    const std::vector<std::uint8_t> signs = line->TakeLateSigns();
    const bool late = !signs.empty();
    const Clock::time_point now = Clock::now();
    const auto window = std::chrono::milliseconds(line->TimeoutMs()) + kLateMargin;
    while (misses_.size() > 1 && misses_.front().sent < now - window) misses_.pop_front();
    quick_ = quick;
    if (late) {
        // Whole frames name their senders; the oldest of them bounds what the late answers may
        // have disturbed (a request sent while one was on its way may have gone unheard). Bytes
        // whose sender cannot be told may belong to any quick miss of the window, the newest
        // always (the scan may have paused between its probes).
        auto from = misses_.begin();
        if (std::find(signs.begin(), signs.end(), std::uint8_t{0}) == signs.end()) {
            auto oldest = misses_.end();
            for (std::uint8_t a : signs) {
                const auto it = std::find_if(misses_.begin(), misses_.end(),
                                             [a](const QuickMiss& m) { return m.address == a; });
                if (it == misses_.end()) {
                    oldest = misses_.begin();  // not one of ours: no bound
                    break;
                }
                oldest = std::min(oldest, it);
            }
            from = oldest;
        }
        for (auto it = from; it != misses_.end(); ++it)
            if (it->address != address_) rechecks_.push_back(it->address);
        misses_.clear();
        // A garbled frame in our own wait may have been our own slow answer, or a late one that
        // kept our request from being heard: ask once more, fully.
        if (r != kMBOk) {
            quick_ = false;
            r = master_.ReadHoldingRegisters(address_, ztr40::kRegType, 1, &word);
        }
        return r;
    }
    if (quick && r != kMBOk) misses_.push_back({address_, sent});
    return r;
}

int TDevDetect::Step() {
    if (!request_.load()) return -1;
    for (auto& c : channels_) {
        c.nameRead = false;
        c.unitRead = false;
    }
    std::uint16_t word = 0;
    result_ = ReadTypeCode(word);
    typeWord_ = word;
    if (result_ == kMBOk && ztr40::IsAcceptedTypeCode(word)) {
        std::array<std::uint16_t, ztr40::kIdentCount> ident{};
        result_ = master_.ReadHoldingRegisters(address_, ztr40::kRegIdent, ztr40::kIdentCount, ident.data());
        if (result_ == kMBOk) {
            channelCount_ = ident[4];
            typeWord_ = static_cast<std::uint16_t>(MakeTypeWord(word, ident[4]));
            serial_ = MakeSerialNumber(ident[2], ident[3]);
        } else {
            serial_ = 0;
        }
        // Only eight channel slots exist; a logger claiming more gets its first eight read.
        const int channels = std::min<int>(channelCount_, kChannelSlots);
        for (int i = 0; i < channels; ++i) {
            std::array<std::uint16_t, ztr40::kNameRegs> name{};
            result_ =
                master_.ReadHoldingRegisters(address_, ztr40::RegName(i), ztr40::kNameRegs, name.data());
            if (result_ == kMBOk) {
                channels_[i].name = ztr40::DecodeName(name.data());
                channels_[i].nameRead = true;
            }
            std::array<std::uint16_t, ztr40::kUnitRegs> unit{};
            result_ =
                master_.ReadHoldingRegisters(address_, ztr40::RegUnit(i), ztr40::kUnitRegs, unit.data());
            if (result_ == kMBOk) {
                channels_[i].unit = ztr40::DecodeUnit(unit.data());
                channels_[i].unitRead = true;
            }
        }
    }
    request_.store(false);
    busy_.store(false);
    completion_.Set();
    return 0;
}

}  // namespace quillo
