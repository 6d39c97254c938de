/*
 * Tztr40 downloads one logger's memory through Modbus holding registers. The start commands empty
 * the page buffer. ReadNext then walks the records of the loaded page and asks for the next page
 * when the current one is used up. It re-reads the configuration block whenever the page's stamp
 * differs from the one held, then fills the channel readings and the measurement record.
 * Tztr40List keeps one object per device id, so the buffer's largest time outlives a single
 * download.
 */
#include "Tztr40.h"

#include "model/Units.h"

namespace quillo {

using namespace ztr40;

// Two bytes per word, the even byte in the low half: channel 3 is byte 35, the high byte of word
// 17.
std::uint8_t Tztr40confBuff::Decimals(int channel) const {
    const int byte = 32 + channel;
    return static_cast<std::uint8_t>(words[byte / 2] >> (8 * (byte % 2)));
}

Tztr40HISTmeasChannels::Tztr40HISTmeasChannels() {
    for (int k = 0; k < kChannels; ++k) channels[k].number = k;
}

Tztr40::Tztr40(std::int32_t address, std::int16_t idDev) : address_(address) {
    hist_.rec.IDDev = idDev;
}

// An address outside 1..254 fails at once, without any bus request.
bool Tztr40::Read(std::uint16_t first, std::uint16_t count, std::uint16_t* out) {
    if (address_ < 1 || address_ > 254) return false;
    return AskForWaitHoldRegisters(handle_, static_cast<std::uint8_t>(address_), first, count, out) == kMBOk;
}

bool Tztr40::Write(std::uint16_t reg, std::uint16_t value) {
    if (address_ < 1 || address_ > 254) return false;
    return WriteWaitSingleRegister(handle_, static_cast<std::uint8_t>(address_), reg, value) == kMBOk;
}

void Tztr40::ApplyPortSettings(int baud, int timeoutMs, int repetitions) {
    setCOMSpeed(handle_, baud);
    SetMBTimeouts(handle_, timeoutMs);
    SetMBnoRetry(handle_, repetitions);
}

int Tztr40::StartAuto() {
    hist_.buff.Unload();
    pageRequested_ = false;
    return Write(kRegCommand, kCmdStartAuto) ? 0 : -2;
}

int Tztr40::StartFromTime(TDateTime from) {
    hist_.buff.Unload();
    pageRequested_ = false;
    const std::uint32_t t = dates_.ToLoggerTime(from);
    // High word first, then low, then the command; a failed write returns before the command goes
    // out.
    if (!Write(kRegStartHigh, static_cast<std::uint16_t>(t >> 16))) return -2;
    if (!Write(kRegStartLow, static_cast<std::uint16_t>(t & 0xFFFF))) return -2;
    return Write(kRegCommand, kCmdStartTime) ? 0 : -2;
}

int Tztr40::ReadRemaining() {
    std::uint16_t value = 0;
    return Read(kRegRemaining, 1, &value) ? value : -1;
}

int Tztr40::LoadPage() {
    hist_.buff.Unload();
    std::array<std::uint16_t, Tztr40measBuff::kWords> words{};
    // The page comes in two requests. Because Unload ran first, a failure leaves the buffer
    // unloaded while pageRequested_ stays set, so the next ReadNext reads this page again instead
    // of turning past it.
    if (!Read(kRegPage, kPageRequest, words.data())) return -2;
    if (!Read(kRegPage + kPageRequest, kPageWords - kPageRequest, words.data() + kPageRequest)) return -2;
    for (auto& w : words) w = Swap(w);
    hist_.buff.Take(words);
    return 0;
}

int Tztr40::NextPage() {
    // A page the logger already turned to is read again rather than turned past.
    if (!pageRequested_) {
        if (!Write(kRegCommand, kCmdNextPage)) return -2;
        pageRequested_ = true;
    }
    if (LoadPage() != 0) return -2;
    pageRequested_ = false;
    return 0;
}

int Tztr40::CheckStamp() {
    Tztr40confBuff& conf = hist_.conf;
    if (hist_.buff.Stamp() == conf.stamp) return 0;
    std::uint16_t stamp = 0;
    if (!Read(kRegStamp, 1, &stamp)) return -2;
    if (stamp == conf.stamp) return 0;
    // The stamp is cleared before the block is read, so a failed read forces a fresh read on the
    // next call instead of trusting a half-filled block.
    conf.stamp = Tztr40confBuff::kNoStamp;
    if (!Read(kRegConfig, kConfigWords, conf.words.data())) return -2;
    for (auto& w : conf.words) w = Swap(w);
    if (!Read(kRegStamp, 1, &stamp)) return -2;
    conf.stamp = stamp;
    return 0;
}

int Tztr40::ReadNext() {
    Tztr40measBuff& buff = hist_.buff;
    const int count = buff.RecordCount();
    // With a count of 5 and current record 4, the page is used up and the next one is fetched.
    if (!buff.Loaded() || buff.Current() >= count - 1) {
        if (NextPage() != 0) return -2;
    }
    // A negative Current() means no record of this page has been taken yet.
    const int index = buff.Current() < 0 ? 0 : buff.Current() + 1;
    // An empty page, or a record not wholly inside the 68 words, ends the download with -1.
    if (!buff.HasRecord(index)) return -1;
    // The block is made current before the record is taken, so that a failed stamp or block read
    // leaves the record to be read again by the next call.
    if (CheckStamp() != 0) return -2;
    buff.Decode(index);
    FillReadings();
    return 0;
}

void Tztr40::FillReadings() {
    const Tztr40measBuff& buff = hist_.buff;
    const TDateTime date = dates_.ToDateTime(buff.RecordTime());
    std::uint16_t decimalsWord = 0;
    for (int k = 0; k < kChannels; ++k) {
        const std::uint8_t d = hist_.conf.Decimals(k);
        // Two bits per channel fill the 16 bits. A channel with 2 decimals at k = 1 sets 0x0008;
        // only the divisor uses decimals above 3 in full.
        decimalsWord |= static_cast<std::uint16_t>((d & 3u) << (2 * k));
        const Tztr40Slot& slot = buff.Slot(k);
        Tztr40measure& m = hist_.channels[k].measure;
        m.valid = true;
        m.decimals = d;
        m.raw = static_cast<std::int16_t>(slot.value);
        m.rawStatus = slot.status;
        m.loggerTime = slot.time;
        m.date = dates_.ToDateTime(slot.time);
        double divisor = 1;
        // raw 1234 with 2 decimals gives 12.34; raw 0xFFF6 is -10, giving -0.1.
        for (int i = 0; i < d; ++i) divisor *= 10;
        m.value = m.raw / divisor;
        m.status = slot.status == 0xFFFF ? -1 : static_cast<std::int32_t>(slot.status);
    }
    TDBMeasRec& rec = hist_.rec;
    rec.MeasDate = date;
    rec.IDCh = buff.Mask();
    SetMeasData(rec, buff.Values(), decimalsWord);
}

int Tztr40::StoreLastTime() {
    const std::uint32_t t = LargestTime();
    // No record delivered yet: nothing is sent.
    if (t == 0) return 1;
    if (address_ < 1 || address_ > 254) return -2;
    const std::uint16_t words[2] = {static_cast<std::uint16_t>(t >> 16),
                                    static_cast<std::uint16_t>(t & 0xFFFF)};
    return WriteWaitMultiRegisters(handle_, static_cast<std::uint8_t>(address_), kRegLastTime, 2, words) ==
                   kMBOk
               ? 0
               : -2;
}

Tztr40& Tztr40List::For(const TUnitV4& device) {
    // operator[] makes an empty slot on first use; the id keeps only its low 16 bits.
    auto& slot = objects_[device.IDPhDev()];
    if (!slot) {
        slot =
            std::make_unique<Tztr40>(device.Address(), static_cast<std::int16_t>(device.IDPhDev() & 0xFFFF));
    }
    // Runs on every call, so an address changed in the configuration takes effect on the next
    // download.
    slot->SetAddress(device.Address());
    return *slot;
}

Tztr40* Tztr40List::Find(std::int32_t idPhDev) const {
    const auto it = objects_.find(idPhDev);
    return it == objects_.end() ? nullptr : it->second.get();
}

}  // namespace quillo
