#pragma once

// A simulated RS-485 line for tests: the loggers of a scenario served in-process on a fresh
// pseudo-terminal, and our master opened on its slave side.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Scenario.h"
#include "SimServer.h"
#include "comm/MBMasterRTU.h"

namespace quillo::test {

class SimLine {
public:
    // Time-outs stay well above the pty's worst stalls; repetitions 0 so that faults show.
    void Start(const std::string& scenarioJson, int timeoutMs = 300, int retries = 0) {
        std::vector<sim::SimLoggerConfig> loggerConfigs;
        std::string error;
        ASSERT_TRUE(sim::ParseScenario(scenarioJson, loggerConfigs, error)) << error;
        server = std::make_unique<sim::TSimServer>(loggerConfigs);
        ASSERT_TRUE(server->Open(error)) << error;
        server->Start();
        ASSERT_TRUE(master.Open(server->SlavePath()));
        master.SetTimeouts(timeoutMs);
        master.SetNoRetry(retries);
    }
    sim::SimLoggerState State(std::uint8_t address) const {
        const auto s = server->State(address);
        EXPECT_TRUE(s.has_value());
        return s.value_or(sim::SimLoggerState{});
    }
    std::uint64_t Transactions() const { return master.Handle()->Transactions(); }

    // The server stops before the master closes, as declared here.
    TMBMasterRTU master;
    std::unique_ptr<sim::TSimServer> server;
};

}  // namespace quillo::test
