#pragma once

// The logger protocol objects: Tztr40 walks one logger's memory record by record through the
// download commands, pages and configuration blocks of the register map (LoggerProtocol.h), and
// turns each record into eight channel readings and one measurement record for the writer.
//
// Memory bytes: register r carries the bytes high(r), low(r); after Swap every word read is a
// little-endian word of the page. A page is 68 words: record count, configuration stamp, records
// of (time low, time high, mask, one value per set mask bit). Nothing is ever read outside the
// 68 words, whatever the count and the masks of a damaged page claim: a record that does not lie
// wholly inside the page is not there.
//
// A download drives it so: SetHandle (the port master's Handle), ApplyPortSettings, StartAuto or
// StartFromTime, ReadRemaining for the total, then ReadNext until it gives -1; after each 0 the
// channel readings are Reading(k) and the record for the writer is MeasRec(). StoreLastTime
// tells the logger what it need not send again: call it once the writer has committed the
// device's records, since the logger will not send them a second time.
//
// Threads: a Tztr40 is used by the communication thread only (download steps). Tztr40List keeps
// one per installed device for that thread.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "comm/LoggerProtocol.h"
#include "comm/ModbusRtu.h"
#include "comm/Tztr40Page.h"
#include "core/LoggerTime.h"
#include "storage/MeasRec.h"

namespace quillo {

class TUnitV4;

class Tztr40DateInterpreter {
public:
    TDateTime First() const { return kLoggerTimeFirst; }
    TDateTime Limit() const { return kLoggerTimeLimit; }
    TDateTime ToDateTime(std::uint32_t loggerTime) const { return LoggerTimeToDateTime(loggerTime); }
    // Outside First() .. Limit(): 0xFFFFFFFF.
    std::uint32_t ToLoggerTime(TDateTime value) const { return DateTimeToLoggerTime(value); }
};

// The configuration block the page's records were taken under.
class Tztr40confBuff {
public:
    static constexpr std::uint16_t kNoStamp = 0xFFFF;
    std::array<std::uint16_t, ztr40::kConfigWords> words{};
    std::uint16_t stamp = kNoStamp;
    // Byte 32 + channel of the block.
    std::uint8_t Decimals(int channel) const;
};

class Tztr40measure {
public:
    bool valid = false;
    double value = 0;
    std::int32_t status = -1;  // -1: no value
    TDateTime date = 0;
    std::uint32_t loggerTime = 0;
    std::uint16_t decimals = 0;
    std::int16_t raw = 0;
    std::uint16_t rawStatus = 0xFFFF;
};

class Tztr40measChannel {
public:
    int number = 0;
    Tztr40measure measure;
};

class Tztr40HISTmeasChannels {
public:
    Tztr40HISTmeasChannels();
    Tztr40measBuff buff;
    Tztr40confBuff conf;
    std::array<Tztr40measChannel, ztr40::kChannels> channels;
    TDBMeasRec rec;
};

class Tztr40 {
public:
    // idDev: the low 16 bits of the device's IDPhDev, carried by every measurement record.
    Tztr40(std::int32_t address, std::int16_t idDev);

    std::int32_t Address() const { return address_; }
    void SetAddress(std::int32_t address) { address_ = address; }
    // Copied from the port master before each download.
    void SetHandle(TMBHandle handle) { handle_ = handle; }
    TMBHandle Handle() const { return handle_; }

    void ApplyPortSettings(int baud, int timeoutMs, int repetitions);
    // Start commands: 0, or -2 when a write was not confirmed.
    int StartAuto();
    int StartFromTime(TDateTime from);
    // The remaining-data counter (0..65535), or -1.
    int ReadRemaining();
    // 0 a record was read (readings and MeasRec filled), -1 no further record, -2 communication
    // failure. After -2 the same call may simply be made again: a record is never skipped and a
    // page is never requested twice because of a failed read.
    int ReadNext();
    // Writes the largest delivered record time into registers 54-55: 0 written, 1 nothing to
    // write yet, -2 not confirmed.
    int StoreLastTime();

    const Tztr40measure& Reading(int channel) const { return hist_.channels[channel].measure; }
    const TDBMeasRec& MeasRec() const { return hist_.rec; }
    std::uint32_t LargestTime() const { return hist_.buff.LargestTime(); }
    const Tztr40HISTmeasChannels& Channels() const { return hist_; }
    const Tztr40DateInterpreter& Dates() const { return dates_; }

private:
    bool Read(std::uint16_t first, std::uint16_t count, std::uint16_t* out);
    bool Write(std::uint16_t reg, std::uint16_t value);
    int LoadPage();
    int NextPage();
    int CheckStamp();
    void FillReadings();

    std::int32_t address_;
    TMBHandle handle_ = nullptr;
    Tztr40DateInterpreter dates_;
    Tztr40HISTmeasChannels hist_;
    // The logger confirmed a next-page command whose page could not be read yet.
    bool pageRequested_ = false;
};

// One Tztr40 per installed device, keyed by IDPhDev, for the communication thread, which owns
// the list for the life of the program (so the largest delivered time of a device survives from
// one download to the next). The configuration model cannot hold them: it lies below this layer.
class Tztr40List {
public:
    // The device's object, made on first use; its address follows the device's.
    Tztr40& For(const TUnitV4& device);
    Tztr40* Find(std::int32_t idPhDev) const;
    std::size_t Count() const { return objects_.size(); }

private:
    std::map<std::int32_t, std::unique_ptr<Tztr40>> objects_;
};

}  // namespace quillo
