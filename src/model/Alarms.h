#pragma once

// Runtime state and alarm settings of input channels.
//
// TInUnitStateV4 is written by the communication thread and read by the views: value, status and
// time change together under the state's own mutex, so a reader never sees half of a reading.
// Alarm settings (TalarmMaker) change only while the configuration is loaded or stored, on the
// thread doing that.

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/DateTime.h"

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
    // -1 when the identifier is already listed for the code, else 0.
    int AddAlarm(std::int32_t statusCode, std::int32_t alarmId);
    bool Empty() const { return alarms_.empty(); }
    const std::map<std::int32_t, std::vector<std::int32_t>>& Codes() const { return alarms_; }
    void Clear() { alarms_.clear(); }

private:
    std::map<std::int32_t, std::vector<std::int32_t>> alarms_;
};

// The alarm definitions of a configuration. Nothing defines alarms yet; the identifiers kept in
// the channels' settings are carried along unresolved.
struct TalarmDef {
    std::int32_t ID = 0;
    std::string Name;
};

class TalarmsList {
public:
    void Add(TalarmDef def);
    std::vector<TalarmDef> Items() const;

private:
    mutable std::mutex mutex_;
    std::vector<TalarmDef> items_;
};

// The XML form of a channel's alarm settings:
// <errors><error id="64"><alarm>3</alarm><alarm>5</alarm></error></errors>
class TinUnitAlarmXMLstor {
public:
    // Adds every (code, identifier) of the text to the maker. Numbers that do not parse read as
    // -1; elements with other names are ignored; an empty or unparsable text adds nothing.
    static void ReadAlarms(const std::string& xml, TalarmMaker& alarms);
    // The settings as XML text; when the maker is empty the text is left as given.
    static void WriteAlarms(const TalarmMaker& alarms, std::string& xml);
};

}  // namespace quillo
