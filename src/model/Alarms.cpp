#include "Alarms.h"

#include <pugixml.hpp>

#include <algorithm>
#include <sstream>

#include "core/Numbers.h"

namespace quillo {
namespace {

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

int TalarmMaker::AddAlarm(std::int32_t statusCode, std::int32_t alarmId) {
    auto& ids = alarms_[statusCode];
    if (std::find(ids.begin(), ids.end(), alarmId) != ids.end()) return -1;
    ids.push_back(alarmId);
    return 0;
}

void TalarmsList::Add(TalarmDef def) {
    std::lock_guard lock(mutex_);
    items_.push_back(std::move(def));
}

std::vector<TalarmDef> TalarmsList::Items() const {
    std::lock_guard lock(mutex_);
    return items_;
}

void TinUnitAlarmXMLstor::ReadAlarms(const std::string& xml, TalarmMaker& alarms) {
    if (xml.empty()) return;
    pugi::xml_document doc;
    if (!doc.load_buffer(xml.data(), xml.size())) return;
    const pugi::xml_node root = doc.document_element();
    for (pugi::xml_node error = root.child("error"); error; error = error.next_sibling("error")) {
        const std::int32_t code = NumberOrMinusOne(error.attribute("id").value());
        for (pugi::xml_node alarm = error.child("alarm"); alarm; alarm = alarm.next_sibling("alarm"))
            alarms.AddAlarm(code, NumberOrMinusOne(alarm.child_value()));
    }
}

void TinUnitAlarmXMLstor::WriteAlarms(const TalarmMaker& alarms, std::string& xml) {
    if (alarms.Empty()) return;
    pugi::xml_document doc;
    pugi::xml_node root = doc.append_child("errors");
    for (const auto& [code, ids] : alarms.Codes()) {
        pugi::xml_node error = root.append_child("error");
        error.append_attribute("id") = code;
        for (const std::int32_t id : ids) error.append_child("alarm").text() = id;
    }
    std::ostringstream out;
    doc.save(out, "  ", pugi::format_default, pugi::encoding_utf8);
    xml = out.str();
}

}  // namespace quillo
