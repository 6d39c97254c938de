#pragma once

// Scenario files of quillo-loggersim (JSON, format in README.md): the loggers on the line.

#include <string>
#include <vector>

#include "SimLogger.h"

namespace quillo::sim {

// false with a message naming the offending place when the scenario cannot be used.
bool ParseScenario(const std::string& jsonText, std::vector<SimLoggerConfig>& loggers, std::string& error);
bool LoadScenarioFile(const std::string& path, std::vector<SimLoggerConfig>& loggers, std::string& error);

}  // namespace quillo::sim
