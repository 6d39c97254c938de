#pragma once

// Runtime state and alarm settings of input channels.
//
// TInUnitStateV4 is written by the communication thread and read by the views: value, status and
// time change together under the state's own mutex, so a reader never sees half of a reading.
// Alarm settings (TalarmMaker) are changed by loading and by the channel's properties, and read
// by the alarm engine on the communication and writer threads: each access takes the maker's
// own mutex (Codes() hands out a reference and belongs to the thread that changes them).

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/DateTime.h"
#include "storage/AlarmRecords.h"
#include "storage/MeasRec.h"

namespace quillo {

struct TChannelReading {
    double Value = 0;
    std::int32_t Status = 0;
    TDateTime Time = 0;
};

class TInUnitStateV4 {
public:
    explicit TInUnitStateV4(std::int32_t id = 0) : id_(id) {}
    std::int32_t ID() const { return id_; }

    TChannelReading Reading() const;
    void SetReading(const TChannelReading& reading);
    void SetValue(double value);
    void SetStatus(std::int32_t status);
    void SetTime(TDateTime time);

private:
    const std::int32_t id_;
    mutable std::mutex mutex_;
    TChannelReading reading_;
};

// Status code → alarm identifiers (no repeats within one code).
class TalarmMaker {
public:
    TalarmMaker() = default;
    TalarmMaker(const TalarmMaker& other);
    TalarmMaker& operator=(const TalarmMaker& other);

    // -1 when the identifier is already listed for the code, else 0.
    int AddAlarm(std::int32_t statusCode, std::int32_t alarmId);
    bool Empty() const;
    // For the thread that changes the settings (loading, the channel's properties).
    const std::map<std::int32_t, std::vector<std::int32_t>>& Codes() const { return alarms_; }
    void Clear();
    // Copies, safe on any thread.
    std::map<std::int32_t, std::vector<std::int32_t>> Snapshot() const;
    std::vector<std::int32_t> AlarmsFor(std::int32_t statusCode) const;

private:
    friend class TinUnitAlarmXMLstor;
    mutable std::mutex mutex_;
    std::map<std::int32_t, std::vector<std::int32_t>> alarms_;
    // The stored text the settings were read from and what it held: written back unchanged
    // while the settings are the same, so that a load and a store leave the text as it was.
    std::string readText_;
    std::map<std::int32_t, std::vector<std::int32_t>> readCodes_;
    bool wasRead_ = false;
};

// The command line's words for the statuses that can alarm: noreply below above flag64 flag128
// flag192.
std::optional<std::int32_t> AlarmStatusFromWord(std::string_view word);  // none for any other word
std::string AlarmStatusWord(std::int32_t status);                        // "" for a status that cannot alarm
// The status as the views name it ("no reply", "above range", ...), translated.
std::string AlarmStatusText(std::int32_t status);

// A value against a channel's range, as the reports and the current values judge it: a range whose
// ends are equal is no range; above is judged first.
enum class TRangeJudgement { Inside, Below, Above };
TRangeJudgement JudgeRange(double value, double min, double max);
// The status a stored record's value has for the alarms: its flag status, or when it has none
// -3/-4 out of the channel's range, else 0.
std::int32_t RecordAlarmStatus(double value, std::int32_t recordStatus, double min, double max);

// The alarm definitions of a configuration (main.mdb's, loaded by LoadAll).
class TalarmsList {  // thread-safe (its own mutex)
public:
    void Add(TalarmDef def);
    std::vector<TalarmDef> Items() const;  // in ID order
    std::optional<TalarmDef> Find(std::int32_t id) const;
    void Replace(std::vector<TalarmDef> defs);

private:
    mutable std::mutex mutex_;
    std::vector<TalarmDef> items_;
};

class TInUnitV4;

// What the communication thread and the measurement writer tell the alarm engine. Both call it
// on their own threads and must not be held up: an implementation only judges and queues.
class TAlarmFeed {
public:
    virtual ~TAlarmFeed() = default;
    // The channel's current reading was just set (its state holds it).
    virtual void ChannelRead(const TInUnitV4& channel) = 0;
    // Records the writer stored for the first time (committed), in the order it stored them.
    virtual void RecordsStored(const std::vector<TDBMeasRec>& records) = 0;
};

// The XML form of a channel's alarm settings:
// <errors><error id="64"><alarm>3</alarm><alarm>5</alarm></error></errors>
class TinUnitAlarmXMLstor {
public:
    // Adds every (code, identifier) of the text to the maker. Numbers that do not parse read as
    // -1; elements with other names are ignored; an empty or unparsable text adds nothing.
    static void ReadAlarms(const std::string& xml, TalarmMaker& alarms);
    // The settings as XML text: the text they were read from while they are unchanged; when the
    // maker is empty (and read from no text) the text is left as given.
    static void WriteAlarms(const TalarmMaker& alarms, std::string& xml);
};

}  // namespace quillo
