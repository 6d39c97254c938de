/*
 * Turns a channel's held alarm codes and the configuration's alarm definitions into entries the
 * page can show, records the user's ticks in them, and writes the result back into the alarm
 * settings. The constructor fills entries_ once, one per status in kAlarmStatuses that StatusText
 * gives a caption; Choose changes one choice by its entry and choice index; ApplyTo merges the
 * chosen identifiers into a copy of the settings' codes and rebuilds the settings from it. The
 * indices given to Choose are those of Entries() of the same object.
 */
#include "ChannelAlarms.h"

#include <algorithm>
#include <map>

#include "core/Tr.h"
#include "model/Units.h"

namespace quillo {

std::string TChannelAlarmChoices::StatusText(std::int32_t status, const TInUnitV4* channel) {
    // The three fixed statuses get their text before the list check below, whether or not the
    // channel is given.
    switch (status) {
        case -1:
            return tr("No reply");
        case -3:
            return tr("Below range");
        case -4:
            return tr("Above range");
        default:
            break;
    }
    // A status outside kAlarmStatuses gets "", so the constructor makes no entry for it.
    if (std::find(std::begin(kAlarmStatuses), std::end(kAlarmStatuses), status) == std::end(kAlarmStatuses))
        return {};
    const TErrorV4* flag = channel ? channel->Device().Type().ErrorText(status) : nullptr;
    return flag ? flag->Text : std::string();
}

std::string TChannelAlarmChoices::NoDefinitionsText() {
    return tr("No alarm definitions (Alarms page, \"Definitions\")");
}

TChannelAlarmChoices::TChannelAlarmChoices(const TInUnitV4& channel, const std::vector<TalarmDef>& defs) {
    const auto& held = channel.Alarms().Codes();
    for (const std::int32_t status : kAlarmStatuses) {
        std::string caption = StatusText(status, &channel);
        // Statuses without a caption make no entry, so entry indices count captioned statuses
        // only.
        if (caption.empty()) continue;
        Entry& entry = entries_.emplace_back();
        entry.status = status;
        entry.caption = std::move(caption);
        // Without definitions the entry keeps only its caption: its choices stay empty, so Open()
        // is false and held identifiers are not listed.
        if (defs.empty()) continue;
        const auto it = held.find(status);
        const std::vector<std::int32_t> none;
        const std::vector<std::int32_t>& ids = it == held.end() ? none : it->second;
        const auto isHeld = [&ids](std::int32_t id) {
            return std::find(ids.begin(), ids.end(), id) != ids.end();
        };
        // Example: definitions 3 and 5, channel holds 5 and 9 for this status; choices become 3
        // (unticked), 5 (ticked), then 9 as "Alarm 9 (not defined)" (ticked).
        for (const TalarmDef& def : defs) entry.choices.push_back({def.ID, def.Name, isHeld(def.ID)});
        for (const std::int32_t id : ids) {
            const bool known =
                std::any_of(defs.begin(), defs.end(), [id](const TalarmDef& d) { return d.ID == id; });
            if (!known)
                entry.choices.push_back({id, trf("Alarm %d (not defined)", static_cast<int>(id)), true});
        }
    }
}

// An index out of range returns false and changes nothing.
bool TChannelAlarmChoices::Choose(std::size_t entry, std::size_t choice, bool chosen) {
    if (entry >= entries_.size() || choice >= entries_[entry].choices.size()) return false;
    entries_[entry].choices[choice].chosen = chosen;
    return true;
}

// Example: held [5, 9], choices 3, 5, 9; the user unticks 5 and ticks 3, giving [9, 3]. Statuses
// of closed entries, and any the map holds without an entry, keep their codes unchanged.
void TChannelAlarmChoices::ApplyTo(TalarmMaker& maker) const {
    std::map<std::int32_t, std::vector<std::int32_t>> codes = maker.Codes();
    for (const Entry& entry : entries_) {
        if (!entry.Open()) continue;
        const auto chosen = [&entry](std::int32_t id) {
            return std::any_of(entry.choices.begin(), entry.choices.end(),
                               [id](const Choice& c) { return c.id == id && c.chosen; });
        };
        std::vector<std::int32_t> ids;
        if (const auto it = codes.find(entry.status); it != codes.end())
            for (const std::int32_t id : it->second)
                if (chosen(id)) ids.push_back(id);
        for (const Choice& c : entry.choices)
            if (c.chosen && std::find(ids.begin(), ids.end(), c.id) == ids.end()) ids.push_back(c.id);
        // An open entry with nothing ticked writes an empty list, so that status ends up with no
        // alarms.
        codes[entry.status] = std::move(ids);
    }
    // codes holds everything to keep, so clearing and adding back loses nothing; statuses come
    // back in ascending order.
    maker.Clear();
    for (const auto& [status, ids] : codes)
        for (const std::int32_t id : ids) maker.AddAlarm(status, id);
}

}  // namespace quillo
