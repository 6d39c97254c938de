// The bus scan's probes over simulated loggers: an empty address costs one short request, and a
// logger slower than the scan time-out (but within the normal one) is still found through the
// signs its late answer leaves on the line.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "SimLine.h"
#include "comm/DevDetect.h"

namespace quillo {
namespace {

constexpr int kTimeOut = 250;
constexpr int kRepeats = 1;
constexpr int kScanTimeOut = 40;

// A line with its loggers and one probe, stepped on the test's own thread as the communication
// thread would step it.
struct ScanBus {
    void Start(const std::string& json) {
        line.Start(json, kTimeOut, kRepeats);
        probe.SetScanTimeout(kScanTimeOut);
    }
    bool Probe(int address, bool full) {
        EXPECT_EQ(probe.Detect(static_cast<std::uint8_t>(address), full), 0);
        EXPECT_EQ(probe.Step(), 0);
        return probe.Result() == kMBOk;
    }
    // The scan's order: each address quickly, the last one fully, and every address a probe names
    // as a possible source of a late answer once more, fully. Returns the addresses that answered.
    std::vector<int> Scan(int first, int last) {
        std::vector<int> found;
        std::vector<int> rechecks;
        int next = first;
        while (next <= last || !rechecks.empty()) {
            int address = 0;
            bool full = true;
            if (!rechecks.empty()) {
                address = rechecks.back();
                rechecks.pop_back();
            } else {
                address = next++;
                full = address == last;
            }
            if (std::find(found.begin(), found.end(), address) != found.end()) continue;
            if (Probe(address, full)) found.push_back(address);
            for (std::uint8_t a : probe.Rechecks()) rechecks.push_back(a);
        }
        std::sort(found.begin(), found.end());
        return found;
    }

    test::SimLine line;
    TDevDetect probe{line.master, nullptr};
};

TEST(ScanTest, AnEmptyAddressCostsOneShortRequest) {
    ScanBus bus;
    bus.Start(R"({"loggers": [{"address": 200}]})");
    for (int address = 1; address <= 10; ++address) {
        SCOPED_TRACE(address);
        const std::uint64_t before = bus.line.Transactions();
        EXPECT_FALSE(bus.Probe(address, false));
        EXPECT_EQ(bus.line.Transactions() - before, 1u);
        EXPECT_TRUE(bus.probe.Quick());
        EXPECT_TRUE(bus.probe.Rechecks().empty());
    }
    // The master's own settings are untouched by the short requests.
    EXPECT_EQ(bus.line.master.Handle()->TimeoutMs(), kTimeOut);
    EXPECT_EQ(bus.line.master.Handle()->Retries(), kRepeats);

    // A full probe of an empty address waits the time-out with every repetition.
    const std::uint64_t before = bus.line.Transactions();
    EXPECT_FALSE(bus.Probe(11, true));
    EXPECT_EQ(bus.line.Transactions() - before, 1u + kRepeats);
    EXPECT_FALSE(bus.probe.Quick());

    // Without a scan time-out every probe is a full one.
    bus.probe.SetScanTimeout(0);
    const std::uint64_t again = bus.line.Transactions();
    EXPECT_FALSE(bus.Probe(12, false));
    EXPECT_EQ(bus.line.Transactions() - again, 1u + kRepeats);
}

TEST(ScanTest, FindsEveryLoggerAlsoTheSlowOnes) {
    struct Case {
        const char* what;
        const char* scenario;
        int first, last;
        std::vector<int> found;
    };
    // 120 ms: slower than the scan time-out, well within the normal one.
    const Case cases[] = {
        {"prompt loggers",
         R"({"loggers": [{"address": 1}, {"address": 3}, {"address": 254}]})",
         1,
         4,
         {1, 3}},
        {"a slow logger followed by a prompt one (a foreign frame in its wait)",
         R"({"loggers": [{"address": 2, "replyDelayMs": 120}, {"address": 3}]})",
         1,
         6,
         {2, 3}},
        {"a slow logger followed by empty addresses",
         R"({"loggers": [{"address": 2, "replyDelayMs": 120}]})",
         1,
         8,
         {2}},
        {"a slow logger and the last address",
         R"({"loggers": [{"address": 252, "replyDelayMs": 120}, {"address": 254}]})",
         250,
         254,
         {252, 254}},
        {"a slow logger right before the last address",
         R"({"loggers": [{"address": 253, "replyDelayMs": 120}]})",
         250,
         254,
         {253}},
        {"a slow logger at the last address",
         R"({"loggers": [{"address": 254, "replyDelayMs": 120}]})",
         250,
         254,
         {254}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScanBus bus;
        bus.Start(c.scenario);
        EXPECT_EQ(bus.Scan(c.first, c.last), c.found);
    }
}

TEST(ScanTest, TheProbeOfAFoundLoggerReadsOnAfterTheShortRequest) {
    ScanBus bus;
    bus.Start(R"({"loggers": [{"address": 7, "type": "0x7A", "serial": 4242, "channels": 2,
                           "names": ["Hall", "Cellar"], "units": ["`C", "%"]}]})");
    ASSERT_TRUE(bus.Probe(7, false));
    EXPECT_TRUE(bus.probe.Quick());
    EXPECT_EQ(bus.probe.SerialNumber(), 4242u);
    EXPECT_EQ(bus.probe.ChannelCount(), 2);
    EXPECT_EQ(bus.probe.ChannelAt(1).name, "Cellar");
    EXPECT_EQ(bus.probe.ChannelAt(0).unit, "°C");
    // The type code was asked once: the short answer counts.
    EXPECT_EQ(bus.line.State(7).requests, 1u + 1u + 2u * 2u);
}

}  // namespace
}  // namespace quillo
