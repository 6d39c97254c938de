#pragma once

// What a channel's alarm entries offer and what the user chose in them, apart from the widgets
// that show them: one entry per status of the channel that can alarm, each choosing among the
// configuration's alarm definitions. Applying writes the choices back into the channel's alarm
// settings, which the channel's store turns into its XML as before.
//
// Threads: GUI thread only (the alarm settings change only while the page applies them).

#include <cstdint>
#include <string>
#include <vector>

#include "model/Alarms.h"

namespace quillo {

class TInUnitV4;

class TChannelAlarmChoices {
public:
    struct Choice {
        std::int32_t id = 0;
        std::string name;
        bool chosen = false;
    };
    struct Entry {
        std::int32_t status = 0;
        std::string caption;
        std::vector<Choice> choices;
        // An entry with nothing to choose from cannot be opened.
        bool Open() const { return !choices.empty(); }
    };

    TChannelAlarmChoices() = default;
    // The entries of the channel: no reply, below and above range always, each device flag for
    // which the channel's type has a text. Each offers the definitions in their order, and after
    // them any identifier the channel holds that no definition has (kept, so that nothing is
    // dropped unseen); the ones the channel holds for the status are chosen. Without definitions
    // every entry is closed.
    TChannelAlarmChoices(const TInUnitV4& channel, const std::vector<TalarmDef>& defs);

    const std::vector<Entry>& Entries() const { return entries_; }
    // False when there is no such entry or choice.
    bool Choose(std::size_t entry, std::size_t choice, bool chosen);
    // The alarm settings with the choices of the open entries: an identifier held before and
    // still chosen keeps its place, new ones follow in the order offered; statuses without an
    // open entry keep what they hold.
    void ApplyTo(TalarmMaker& maker) const;

    // The text for a status that can alarm ("" for one that cannot, and for a flag of a channel
    // not given or whose type has no text for it): the fixed texts of the bus, the device type's
    // text for a flag.
    static std::string StatusText(std::int32_t status, const TInUnitV4* channel);
    // What a closed entry says: where definitions are made (translated).
    static std::string NoDefinitionsText();

private:
    std::vector<Entry> entries_;
};

}  // namespace quillo
