/*
 * Keeps the trend's ticked channels in a fixed array of places, where kFree marks an empty one.
 * Ticking fills the lowest free place and unticking frees a place without moving the others, so
 * Channels, Slot and Colour all read the same places.
 */
#include "app/TrendPageState.h"

#include <algorithm>

#include "core/Tr.h"
#include "model/Groups.h"

namespace quillo {

TTrendMark TrendMark(std::int32_t status) {
    // Only 0 draws a point and only -3 and -4 draw red; any other status, positive or negative, is
    // a gap.
    if (status == 0) return TTrendMark::Point;
    if (status == -3 || status == -4) return TTrendMark::Red;
    return TTrendMark::Gap;
}

TTrendReportChoice TrendReportChoice(const std::vector<TInUnitV4*>& channels,
                                     const std::vector<TGroup*>& groups) {
    if (channels.empty()) return {};
    // Among the groups that hold every channel, the one with the fewest members wins, and a tie
    // keeps the earlier group; e.g. channels {A,B} with groups {A,B,C} and {A,B} pick the second,
    // since 2 < 3.
    if (channels.size() > 1) {
        TGroup* best = nullptr;
        std::size_t bestCount = 0;
        for (TGroup* group : groups) {
            const std::vector<TDevGroup> members = group->Members();
            const bool holdsAll =
                std::all_of(channels.begin(), channels.end(), [&members](const TInUnitV4* c) {
                    return std::any_of(members.begin(), members.end(),
                                       [c](const TDevGroup& m) { return m.Channel == c; });
                });
            if (holdsAll && (!best || members.size() < bestCount)) {
                best = group;
                bestCount = members.size();
            }
        }
        if (best) return {best, nullptr};
    }
    return {nullptr, channels.front()};
}

TTrendPageState::TTick TTrendPageState::Toggle(std::int32_t channel) {
    if (const int slot = Slot(channel); slot >= 0) {
        // Unticking only frees the place; the other channels keep their places and so their
        // colours.
        slots_[static_cast<std::size_t>(slot)] = kFree;
        return TTick::Unticked;
    }
    // A new tick takes the lowest free place; e.g. with places 0 and 2 taken and 1 freed, the next
    // channel gets place 1 and its colour.
    const auto free = std::find(slots_.begin(), slots_.end(), kFree);
    if (free == slots_.end()) return TTick::Full;
    *free = channel;
    return TTick::Ticked;
}

int TTrendPageState::Slot(std::int32_t channel) const {
    // kFree fills every free place but is never reported as ticked.
    if (channel == kFree) return -1;
    const auto it = std::find(slots_.begin(), slots_.end(), channel);
    return it == slots_.end() ? -1 : static_cast<int>(it - slots_.begin());
}

std::optional<TChartColor> TTrendPageState::Colour(std::int32_t channel) const {
    const int slot = Slot(channel);
    if (slot < 0) return std::nullopt;
    return ChartSeriesColor(static_cast<std::size_t>(slot));
}

std::vector<std::int32_t> TTrendPageState::Channels() const {
    std::vector<std::int32_t> ticked;
    for (std::int32_t id : slots_)
        if (id != kFree) ticked.push_back(id);
    return ticked;
}

bool TTrendPageState::Keep(const std::vector<std::int32_t>& listed) {
    bool dropped = false;
    for (std::int32_t& id : slots_)
        if (id != kFree && std::find(listed.begin(), listed.end(), id) == listed.end()) {
            id = kFree;
            dropped = true;
        }
    return dropped;
}

void TTrendPageState::SetSpanIndex(std::size_t index) {
    if (index < kSpans.size()) span_ = index;
}

TDateTime TTrendPageState::WindowStart(TDateTime newest) const {
    // The span in seconds becomes a fraction of a day; e.g. 3600 s puts the start 1/24 day before
    // newest.
    return newest - static_cast<double>(SpanSeconds()) / kSecsPerDay;
}

TTrendReport TTrendPageState::Report(TDateTime newest) const {
    return {Channels(), WindowStart(newest), newest};
}

std::string TTrendPageState::FullMessage() {
    return trf("A trend shows at most %d channels.", static_cast<int>(kMaxTrendChannels));
}

std::string TTrendPageState::SpanText(std::size_t index) {
    switch (index) {
        case 0:
            return tr("10 min");
        case 1:
            return tr("1 h");
        case 2:
            return tr("8 h");
        // Any index past 2 shows the 24 h text, which matches the last entry of kSpans.
        default:
            return tr("24 h");
    }
}

}  // namespace quillo
