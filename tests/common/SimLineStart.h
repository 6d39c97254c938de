#pragma once

// Starts the in-process logger simulator of a scenario on a fresh pseudo-terminal for a test.
// Only for tests that link quillo_loggersim_core.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Scenario.h"
#include "SimServer.h"

namespace quillo::testutil {

// On a refused scenario or pty the current test fails and server stays empty.
inline void StartSimServer(const std::string& scenarioJson, std::unique_ptr<sim::TSimServer>& server,
                           sim::TSimServer::LastTimeObserver observer = {}) {
    std::vector<sim::SimLoggerConfig> loggerConfigs;
    std::string error;
    ASSERT_TRUE(sim::ParseScenario(scenarioJson, loggerConfigs, error)) << error;
    server = std::make_unique<sim::TSimServer>(loggerConfigs);
    ASSERT_TRUE(server->Open(error)) << error;
    if (observer) server->SetLastTimeObserver(std::move(observer));
    server->Start();
}

}  // namespace quillo::testutil
