#pragma once
// The serial port as the parameters hold it: the flag COMPort (1: a port is configured) and the
// port name PortName: a device path, or a network port tcp://HOST:PORT (a serial device server)
// or mbtcp://HOST:PORT (a Modbus TCP gateway). Which of the two is stored first, and what each gets, is
// decided here for every place that stores a port (the settings page, the installation wizard, the command
// line).

#include <functional>
#include <string>
#include <vector>

namespace quillo {

// The entry a port list shows when the computer has no serial port at all.
inline constexpr const char* kNoPortEntry = "[none]";

// True for the texts that stand for "no port" in any language: nothing, "none" and the port
// list's "[none]". The caller trims the text.
bool IsNoPortText(const std::string& text);

struct TParamChange {
    std::string key;
    std::string value;
    bool operator==(const TParamChange&) const = default;
};

struct TPortSetting {
    std::vector<TParamChange> changes;  // in the order they are to be stored
    std::string error;                  // why the path was refused; no changes then
};

// The stores that set the port to path, or to no port when path is empty. The path is checked as
// TParams::Validate checks it, and a network port name must name a host and a port number.
TPortSetting PortSetting(const std::string& path);

// False for the network kinds, whose line speed is the device server's or the gateway's business:
// the baud rate is then not offered.
bool PortHasBaudRate(const std::string& portName);

// Stores the changes in their order through store (true: the table took it) and stops at the
// first one refused. True when all were stored.
bool StoreInOrder(const std::vector<TParamChange>& changes,
                  const std::function<bool(const TParamChange&)>& store);

}  // namespace quillo
