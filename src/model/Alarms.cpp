/*
 * Implements the locked accessors of channel state and alarm settings, the status table behind the
 * command-line words and view texts, range judging of stored values, the alarm definition list
 * kept in ID order, and the XML form of a channel's alarm settings. ReadAlarms fills a TalarmMaker
 * through AddAlarm and then records the source text and the codes it ended with. WriteAlarms
 * returns that text unchanged while the codes still match, so a load followed by a store leaves
 * the stored text as it was.
 */
#include "Alarms.h"

#include <pugixml.hpp>

#include <algorithm>
#include <sstream>

#include "core/Numbers.h"
#include "core/Tr.h"

namespace quillo {
namespace {

// Trims blanks at both ends, so " 64 " reads as 64. An all-blank text becomes empty rather than
// being cut at npos, and any text ParseInt32 rejects gives -1.
std::int32_t NumberOrMinusOne(std::string text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    const auto last = text.find_last_not_of(" \t\r\n");
    text = first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
    std::int32_t v = -1;
    return ParseInt32(text, v) ? v : -1;
}

}  // namespace

TChannelReading TInUnitStateV4::Reading() const {
    std::lock_guard lock(mutex_);
    return reading_;
}

void TInUnitStateV4::SetReading(const TChannelReading& reading) {
    std::lock_guard lock(mutex_);
    reading_ = reading;
}

void TInUnitStateV4::SetValue(double value) {
    std::lock_guard lock(mutex_);
    reading_.Value = value;
}

void TInUnitStateV4::SetStatus(std::int32_t status) {
    std::lock_guard lock(mutex_);
    reading_.Status = status;
}

void TInUnitStateV4::SetTime(TDateTime time) {
    std::lock_guard lock(mutex_);
    reading_.Time = time;
}

// Goes through operator= so the copy is made under both mutexes; the new object keeps its own
// mutex, as mutexes cannot be copied.
TalarmMaker::TalarmMaker(const TalarmMaker& other) {
    *this = other;
}

TalarmMaker& TalarmMaker::operator=(const TalarmMaker& other) {
    if (this == &other) return *this;
    // scoped_lock takes both mutexes without deadlock when two threads assign two makers to each
    // other. The self-check above keeps it from locking one mutex twice.
    std::scoped_lock lock(mutex_, other.mutex_);
    alarms_ = other.alarms_;
    readText_ = other.readText_;
    readCodes_ = other.readCodes_;
    wasRead_ = other.wasRead_;
    return *this;
}

int TalarmMaker::AddAlarm(std::int32_t statusCode, std::int32_t alarmId) {
    std::lock_guard lock(mutex_);
    auto& ids = alarms_[statusCode];
    // A repeated identifier under the same code is refused and changes nothing; the same
    // identifier under another code is accepted.
    if (std::find(ids.begin(), ids.end(), alarmId) != ids.end()) return -1;
    ids.push_back(alarmId);
    return 0;
}

bool TalarmMaker::Empty() const {
    std::lock_guard lock(mutex_);
    return alarms_.empty();
}

void TalarmMaker::Clear() {
    std::lock_guard lock(mutex_);
    alarms_.clear();
}

std::map<std::int32_t, std::vector<std::int32_t>> TalarmMaker::Snapshot() const {
    std::lock_guard lock(mutex_);
    return alarms_;
}

std::vector<std::int32_t> TalarmMaker::AlarmsFor(std::int32_t statusCode) const {
    std::lock_guard lock(mutex_);
    const auto it = alarms_.find(statusCode);
    return it == alarms_.end() ? std::vector<std::int32_t>() : it->second;
}

namespace {

struct StatusName {
    std::int32_t status;
    const char* word;
    const char* text;
};
// The texts are marked with N_ and translated only at lookup in AlarmStatusText. -3 and -4 are the
// codes RecordAlarmStatus gives for values out of range.
constexpr StatusName kStatusNames[] = {
    {-1, "noreply", N_("no reply")},         {-3, "below", N_("below range")},
    {-4, "above", N_("above range")},        {64, "flag64", N_("device flag 64")},
    {128, "flag128", N_("device flag 128")}, {192, "flag192", N_("device flag 192")},
};

const StatusName* FindStatus(std::int32_t status) {
    for (const StatusName& s : kStatusNames)
        if (s.status == status) return &s;
    return nullptr;
}

}  // namespace

std::optional<std::int32_t> AlarmStatusFromWord(std::string_view word) {
    for (const StatusName& s : kStatusNames)
        if (word == s.word) return s.status;
    return std::nullopt;
}

std::string AlarmStatusWord(std::int32_t status) {
    const StatusName* s = FindStatus(status);
    return s ? s->word : "";
}

std::string AlarmStatusText(std::int32_t status) {
    const StatusName* s = FindStatus(status);
    return s ? tr(s->text) : trf("status %d", static_cast<int>(status));
}

TRangeJudgement JudgeRange(double value, double min, double max) {
    // Above is tested first, so a reversed range such as min 10, max 5 judges 7 as Above.
    if (min == max) return TRangeJudgement::Inside;
    if (value > max) return TRangeJudgement::Above;
    if (value < min) return TRangeJudgement::Below;
    return TRangeJudgement::Inside;
}

std::int32_t RecordAlarmStatus(double value, std::int32_t recordStatus, double min, double max) {
    // A nonzero flag status wins over the range. With a range of 0 to 100, value 120 with status
    // 64 gives 64, and with status 0 it gives -4.
    if (recordStatus != 0) return recordStatus;
    switch (JudgeRange(value, min, max)) {
        case TRangeJudgement::Above:
            return -4;
        case TRangeJudgement::Below:
            return -3;
        case TRangeJudgement::Inside:
            break;
    }
    return 0;
}

void TalarmsList::Add(TalarmDef def) {
    std::lock_guard lock(mutex_);
    // upper_bound places the new definition after any with the same ID, so the list stays in ID
    // order without sorting.
    const auto at = std::upper_bound(items_.begin(), items_.end(), def.ID,
                                     [](std::int32_t id, const TalarmDef& d) { return id < d.ID; });
    items_.insert(at, std::move(def));
}

std::vector<TalarmDef> TalarmsList::Items() const {
    std::lock_guard lock(mutex_);
    return items_;
}

std::optional<TalarmDef> TalarmsList::Find(std::int32_t id) const {
    std::lock_guard lock(mutex_);
    for (const TalarmDef& d : items_)
        if (d.ID == id) return d;
    return std::nullopt;
}

void TalarmsList::Replace(std::vector<TalarmDef> defs) {
    std::sort(defs.begin(), defs.end(), [](const TalarmDef& a, const TalarmDef& b) { return a.ID < b.ID; });
    std::lock_guard lock(mutex_);
    items_ = std::move(defs);
}

void TinUnitAlarmXMLstor::ReadAlarms(const std::string& xml, TalarmMaker& alarms) {
    if (xml.empty()) return;
    pugi::xml_document doc;
    // A text that does not parse adds no codes but is still remembered below, so an unchanged
    // maker writes it back as it was.
    if (doc.load_buffer(xml.data(), xml.size())) {
        const pugi::xml_node root = doc.document_element();
        for (pugi::xml_node error = root.child("error"); error; error = error.next_sibling("error")) {
            const std::int32_t code = NumberOrMinusOne(error.attribute("id").value());
            for (pugi::xml_node alarm = error.child("alarm"); alarm; alarm = alarm.next_sibling("alarm"))
                alarms.AddAlarm(code, NumberOrMinusOne(alarm.child_value()));
        }
    }
    // Taken after all AddAlarm calls, so readCodes_ also holds any codes the maker had before this
    // read.
    std::lock_guard lock(alarms.mutex_);
    alarms.readText_ = xml;
    alarms.readCodes_ = alarms.alarms_;
    alarms.wasRead_ = true;
}

void TinUnitAlarmXMLstor::WriteAlarms(const TalarmMaker& alarms, std::string& xml) {
    std::map<std::int32_t, std::vector<std::int32_t>> codes;
    {
        std::lock_guard lock(alarms.mutex_);
        // The read text goes back unaltered, with its formatting and any elements ReadAlarms
        // ignored.
        if (alarms.wasRead_ && alarms.alarms_ == alarms.readCodes_) {
            xml = alarms.readText_;
            return;
        }
        codes = alarms.alarms_;
    }
    // An empty maker writes nothing: xml keeps what the caller passed in.
    if (codes.empty()) return;
    pugi::xml_document doc;
    pugi::xml_node root = doc.append_child("errors");
    // The map yields codes in ascending order, so error elements come out sorted by code.
    for (const auto& [code, ids] : codes) {
        pugi::xml_node error = root.append_child("error");
        error.append_attribute("id") = code;
        for (const std::int32_t id : ids) error.append_child("alarm").text() = id;
    }
    std::ostringstream out;
    doc.save(out, "  ", pugi::format_default, pugi::encoding_utf8);
    xml = out.str();
}

}  // namespace quillo
