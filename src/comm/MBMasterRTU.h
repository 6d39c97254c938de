#pragma once

// The port master component: opens the RS-485 line by its port name (parameter PortName: a device
// path, a pseudo-terminal path working the same, or a network port tcp://HOST:PORT or
// mbtcp://HOST:PORT, which connects at its first transaction; see ModbusRtu.h), configures it and reads
// registers for the current-value polling and the device probes. The logger protocol objects (Tztr40) take
// its Handle() and call the transport operations of ModbusRtu.h directly; both share the one open port.
//
// Threads: Open and the following SetSpeed run while the communication loop is idle, on the
// controller thread or (the first-run wizard's port page) on the GUI thread; everything else runs on the
// communication thread. The line itself is guarded by the master's lock (ModbusRtu.h); Opened is atomic and
// may be read from any thread, and so may the name of the last port asked for (under its own lock) and the
// error of its opening.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "comm/ModbusRtu.h"

namespace quillo {

class TMBMasterRTU {
public:
    TMBMasterRTU();
    ~TMBMasterRTU();
    TMBMasterRTU(const TMBMasterRTU&) = delete;
    TMBMasterRTU& operator=(const TMBMasterRTU&) = delete;

    // The transport is part of the program, so it is always there.
    bool MBdllOpened() const { return true; }
    bool Opened() const;

    // True when the port is (already) open. A port that exists but may not be opened for lack of
    // permission leaves an alarm entry in the event log naming the dialout group.
    bool Open(const std::string& portName);
    bool Close();
    // True when the line is there (see TRtuMaster::Reach): for a network port, whose Open does not
    // connect, what tells that it is back. Not on the GUI thread.
    bool Reach() { return master_->Reach(); }
    // The port of the last Open (whether it opened or not) and, when it did not, why (errno);
    // 0 once it opened. Any thread.
    std::string PortName() const;
    int LastOpenError() const { return master_->LastOpenError(); }

    // Forwarded only while the port is open.
    void SetSpeed(int baud);
    void SetTimeouts(int milliseconds);
    void SetNoRetry(int repetitions);
    void SetCharSpace(int value);

    // kMBOk (4) with count registers in buffer, anything else a failed transaction.
    int ReadHoldingRegisters(std::uint8_t slave, std::uint16_t first, std::uint16_t count,
                             std::uint16_t* buffer);
    // One request that waits timeoutMs and is not repeated (the bus scan's quick first request).
    int ReadHoldingRegistersOnce(std::uint8_t slave, std::uint16_t first, std::uint16_t count,
                                 std::uint16_t* buffer, int timeoutMs);

    // For the protocol objects; valid as long as this component lives, open or not.
    TMBHandle Handle() const { return master_.get(); }

private:
    std::unique_ptr<TRtuMaster> master_;
    mutable std::mutex nameMutex_;
    std::string portName_;
};

// The event-log text for a port the user may not open.
std::string PortPermissionText(const std::string& portName);

}  // namespace quillo
