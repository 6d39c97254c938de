#pragma once

// The rules of the live trend on the current-measurement page, without any widget: which channels
// are ticked (at most kMaxTrendChannels; each keeps the colour of its place while it stays ticked,
// so that a line never changes colour when another channel is unticked), the period shown (the
// chooser's choices), how a polled reading is drawn (a point, a gap or a red point), and the
// report the trend opens: the same channels over the same period.
//
// Threads: plain object, owned by the page on the GUI thread.

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "core/DateTime.h"
#include "reports/ChartGen.h"

namespace quillo {

class TGroup;
class TInUnitV4;

// One trend line for each colour of the graph's colour table.
inline constexpr std::size_t kMaxTrendChannels = 12;

// A reading out of range is drawn as a red point; a reading without a value to draw (no reply, or
// a logger flag) breaks the line.
enum class TTrendMark { Point, Gap, Red };
TTrendMark TrendMark(std::int32_t status);

// The same channels over the same period, as the reports page is asked for them.
struct TTrendReport {
    std::vector<std::int32_t> channels;  // in the order of their colours
    TDateTime start = 0, end = 0;
};

// What the reports page makes of the trend's channels, which it reports as a group or as a single
// channel: one channel is reported alone; several by the group of exactly them (in any order),
// else by the smallest group that holds them all, else the first of them alone.
struct TTrendReportChoice {
    TGroup* group = nullptr;
    TInUnitV4* channel = nullptr;
};
TTrendReportChoice TrendReportChoice(const std::vector<TInUnitV4*>& channels,
                                     const std::vector<TGroup*>& groups);

class TTrendPageState {
public:
    // The chooser's periods, in seconds, shortest first.
    static constexpr std::array<std::int32_t, 4> kSpans{600, 3600, 8 * 3600, 86400};
    enum class TTick { Ticked, Unticked, Full };

    TTrendPageState() { slots_.fill(kFree); }

    // Ticks an unticked channel (Full, changing nothing, when kMaxTrendChannels are ticked) or
    // unticks a ticked one.
    TTick Toggle(std::int32_t channel);
    bool Ticked(std::int32_t channel) const { return Slot(channel) >= 0; }
    // The place of a ticked channel, which chooses its colour; -1 when it is not ticked.
    int Slot(std::int32_t channel) const;
    std::optional<TChartColor> Colour(std::int32_t channel) const;
    // The ticked channels in the order of their places.
    std::vector<std::int32_t> Channels() const;
    // Unticks the channels that are not listed any more; whether any was.
    bool Keep(const std::vector<std::int32_t>& listed);

    std::size_t SpanIndex() const { return span_; }
    // An index out of the choices is ignored (a stored setting of another version).
    void SetSpanIndex(std::size_t index);
    std::int32_t SpanSeconds() const { return kSpans[span_]; }
    // The oldest moment shown when the newest is `newest`.
    TDateTime WindowStart(TDateTime newest) const;
    TTrendReport Report(TDateTime newest) const;

    // The message of a tick refused because the trend is full (translated).
    static std::string FullMessage();
    // The chooser's text of a period (translated).
    static std::string SpanText(std::size_t index);

private:
    static constexpr std::int32_t kFree = std::numeric_limits<std::int32_t>::min();
    std::array<std::int32_t, kMaxTrendChannels> slots_{};
    std::size_t span_ = 0;
};

}  // namespace quillo
