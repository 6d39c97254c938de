#include "comm/DevDetect.h"

#include <algorithm>
#include <utility>

#include "comm/LoggerProtocol.h"
#include "core/Identifiers.h"

namespace quillo {

TDevDetect::TDevDetect(TMBMasterRTU& master, std::function<void()> wake)
    : master_(master), wake_(std::move(wake)) {}

int TDevDetect::Detect(std::uint8_t address) {
    bool expected = false;
    if (!busy_.compare_exchange_strong(expected, true)) return -1;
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

int TDevDetect::Step() {
    if (!request_.load()) return -1;
    for (auto& c : channels_) {
        c.nameRead = false;
        c.unitRead = false;
    }
    std::uint16_t word = 0;
    result_ = master_.ReadHoldingRegisters(address_, ztr40::kRegType, 1, &word);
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
