#pragma once

// The logger simulator of a scenario, served in-process on a fresh pseudo-terminal, for the
// benchmarks that talk to loggers.

#include <memory>
#include <string>
#include <vector>

#include "BenchCommon.h"
#include "Scenario.h"
#include "SimServer.h"

namespace quillo::bench {

inline std::unique_ptr<sim::TSimServer> StartSimulator(const std::string& scenarioJson) {
    std::vector<sim::SimLoggerConfig> loggerConfigs;
    std::string error;
    Check(sim::ParseScenario(scenarioJson, loggerConfigs, error), error);
    auto server = std::make_unique<sim::TSimServer>(loggerConfigs);
    Check(server->Open(error), error);
    server->Start();
    return server;
}

}  // namespace quillo::bench
