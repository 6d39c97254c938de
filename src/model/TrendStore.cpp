#include "model/TrendStore.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quillo {

namespace {

constexpr double kMsPerDay = 86400000.0;

std::int64_t ToMs(TDateTime time) {
    return std::llround(time * kMsPerDay);
}

TDateTime ToTime(std::int64_t ms) {
    return static_cast<double>(ms) / kMsPerDay;
}

// Seeded so that the usual codes keep the same bytes in every run: a reading, no reply, no valid
// value, below and above range, the logger's flags.
constexpr std::int32_t kSeedStatuses[] = {0, -1, -2, -3, -4, 0x40, 0x80, 0xC0, 255};
// A status beyond the table's 256 entries (none of our sources gives that many) reads as "no
// valid value".
constexpr std::uint8_t kOverflowCode = 2;

}  // namespace

struct TTrendStore::Block {
    std::int64_t baseMs = 0;
    std::uint16_t n = 0;
    std::uint32_t offset[kBlockPoints];
    float value[kBlockPoints];
    std::uint8_t status[kBlockPoints];

    std::int64_t Ms(std::size_t i) const { return baseMs + offset[i]; }
};

struct TTrendStore::Ring {
    mutable std::mutex mutex;
    std::deque<std::unique_ptr<Block>> blocks;
    std::size_t head = 0;  // the first live point of the front block
    std::size_t count = 0;
};

TTrendStore::TTrendStore(std::int32_t spanSeconds)
    : spanSeconds_(std::max<std::int32_t>(1, spanSeconds)),
      spanMs_(static_cast<std::int64_t>(spanSeconds_) * 1000),
      cap_(static_cast<std::size_t>(spanMs_ / kFastestPollMs) + 1) {
    int n = 0;
    for (const std::int32_t s : kSeedStatuses) statuses_[static_cast<std::size_t>(n++)].store(s);
    statusCount_.store(n);
}

TTrendStore::~TTrendStore() = default;

std::uint8_t TTrendStore::StatusCode(std::int32_t status) {
    const int known = statusCount_.load(std::memory_order_acquire);
    for (int i = 0; i < known; ++i)
        if (StatusOf(static_cast<std::uint8_t>(i)) == status) return static_cast<std::uint8_t>(i);
    const std::lock_guard lock(statusMutex_);
    const int count = statusCount_.load();
    for (int i = known; i < count; ++i)
        if (StatusOf(static_cast<std::uint8_t>(i)) == status) return static_cast<std::uint8_t>(i);
    if (count >= static_cast<int>(statuses_.size())) return kOverflowCode;
    statuses_[static_cast<std::size_t>(count)].store(status, std::memory_order_release);
    statusCount_.store(count + 1, std::memory_order_release);
    return static_cast<std::uint8_t>(count);
}

TTrendStore::Ring& TTrendStore::RingFor(std::int32_t channelId) {
    {
        const std::shared_lock lock(mapMutex_);
        const auto it = rings_.find(channelId);
        if (it != rings_.end()) return *it->second;
    }
    const std::unique_lock lock(mapMutex_);
    auto& ring = rings_[channelId];
    if (!ring) ring = std::make_unique<Ring>();
    return *ring;
}

void TTrendStore::Add(std::int32_t channelId, const TChannelReading& reading) {
    const std::uint8_t code = StatusCode(reading.Status);
    const auto value = static_cast<float>(reading.Value);
    const std::int64_t ms = ToMs(reading.Time);
    {
        // The map's shared lock keeps the ring alive while it is written; Retain and Clear wait.
        std::shared_lock mapLock(mapMutex_);
        auto it = rings_.find(channelId);
        if (it == rings_.end()) {
            mapLock.unlock();
            RingFor(channelId);
            mapLock.lock();
            it = rings_.find(channelId);
        }
        // Not there when the channel was dropped in between: the reading came too late.
        if (it != rings_.end()) {
            Ring& ring = *it->second;
            const std::lock_guard lock(ring.mutex);
            PushPoint(ring, ms, value, code);
        }
    }
    changes_.fetch_add(1, std::memory_order_release);
}

void TTrendStore::PushPoint(Ring& ring, std::int64_t ms, float value, std::uint8_t code) {
    // The clock was set back (or the same moment came twice): the points at and after the new
    // time go, so that the ring stays in time order.
    while (ring.count > 0) {
        Block& back = *ring.blocks.back();
        if (back.Ms(back.n - 1u) < ms) break;
        --back.n;
        --ring.count;
        const bool empty = ring.blocks.size() == 1 ? back.n == ring.head : back.n == 0;
        if (empty) {
            ring.blocks.pop_back();
            blocks_.fetch_sub(1);
            if (ring.blocks.empty()) ring.head = 0;
        }
    }
    if (ring.blocks.empty() || ring.blocks.back()->n == kBlockPoints ||
        ms - ring.blocks.back()->baseMs > std::numeric_limits<std::uint32_t>::max()) {
        auto block = std::make_unique<Block>();
        block->baseMs = ms;
        ring.blocks.push_back(std::move(block));
        blocks_.fetch_add(1);
    }
    Block& back = *ring.blocks.back();
    back.offset[back.n] = static_cast<std::uint32_t>(ms - back.baseMs);
    back.value[back.n] = value;
    back.status[back.n] = code;
    ++back.n;
    ++ring.count;
    // The newest point is never older than the span, so the ring keeps at least it.
    while (ring.count > cap_ || ring.blocks.front()->Ms(ring.head) < ms - spanMs_) {
        --ring.count;
        if (++ring.head == ring.blocks.front()->n) {
            ring.blocks.pop_front();
            blocks_.fetch_sub(1);
            ring.head = 0;
        }
    }
}

std::vector<TtrendPoint> TTrendStore::PointsAfter(std::int32_t channelId, TDateTime after) const {
    std::vector<TtrendPoint> points;
    const std::shared_lock mapLock(mapMutex_);
    const auto it = rings_.find(channelId);
    if (it == rings_.end()) return points;
    const Ring& ring = *it->second;
    const std::lock_guard lock(ring.mutex);
    if (ring.count == 0) return points;
    // The first block whose first live point is not newer than `after` holds the boundary.
    std::size_t b = ring.blocks.size();
    while (b > 0) {
        const Block& block = *ring.blocks[b - 1];
        const std::size_t first = b == 1 ? ring.head : 0;
        if (ToTime(block.Ms(first)) <= after) break;
        --b;
    }
    std::size_t from = 0;
    if (b > 0) {
        --b;
        const Block& block = *ring.blocks[b];
        std::size_t lo = b == 0 ? ring.head : 0, hi = block.n;
        while (lo < hi) {
            const std::size_t mid = (lo + hi) / 2;
            if (ToTime(block.Ms(mid)) > after)
                hi = mid;
            else
                lo = mid + 1;
        }
        from = lo;
    } else {
        from = ring.head;
    }
    std::size_t total = 0;
    for (std::size_t i = b; i < ring.blocks.size(); ++i) total += ring.blocks[i]->n - (i == b ? from : 0);
    points.reserve(total);
    for (std::size_t i = b; i < ring.blocks.size(); ++i) {
        const Block& block = *ring.blocks[i];
        for (std::size_t k = i == b ? from : 0; k < block.n; ++k)
            points.push_back(
                {ToTime(block.Ms(k)), static_cast<double>(block.value[k]), StatusOf(block.status[k])});
    }
    return points;
}

std::uint64_t TTrendStore::Changes() const {
    return changes_.load(std::memory_order_acquire);
}

std::size_t TTrendStore::MemoryBytes() const {
    std::size_t rings = 0;
    {
        const std::shared_lock lock(mapMutex_);
        rings = rings_.size();
    }
    // A ring's own parts, its map node and the deque's first node of block pointers.
    constexpr std::size_t kPerRing = sizeof(Ring) + 64 + 512;
    return blocks_.load() * (sizeof(Block) + sizeof(void*)) + rings * kPerRing;
}

void TTrendStore::Clear() {
    std::map<std::int32_t, std::unique_ptr<Ring>> gone;
    {
        const std::unique_lock lock(mapMutex_);
        gone.swap(rings_);
        for (const auto& [id, ring] : gone) blocks_.fetch_sub(ring->blocks.size());
    }
}

void TTrendStore::Retain(const std::vector<std::int32_t>& channelIds) {
    std::vector<std::int32_t> keep(channelIds);
    std::sort(keep.begin(), keep.end());
    std::vector<std::unique_ptr<Ring>> gone;
    {
        const std::unique_lock lock(mapMutex_);
        for (auto it = rings_.begin(); it != rings_.end();) {
            if (std::binary_search(keep.begin(), keep.end(), it->first)) {
                ++it;
                continue;
            }
            blocks_.fetch_sub(it->second->blocks.size());
            gone.push_back(std::move(it->second));
            it = rings_.erase(it);
        }
    }
}

std::size_t TTrendStore::PointCount(std::int32_t channelId) const {
    const std::shared_lock mapLock(mapMutex_);
    const auto it = rings_.find(channelId);
    if (it == rings_.end()) return 0;
    const std::lock_guard lock(it->second->mutex);
    return it->second->count;
}

std::size_t TTrendStore::Channels() const {
    const std::shared_lock lock(mapMutex_);
    return rings_.size();
}

}  // namespace quillo
