/*
 * Wraps an RTU Modbus master behind an open-port guard: each setter and read first checks
 * Opened(), so on a closed port setters do nothing and reads return kMBNotOpen. The port name is
 * kept under a mutex, so PortName can be read from other threads while Open sets it. An open
 * refused for lack of access rights logs a hint about the dialout group.
 */
#include "MBMasterRTU.h"

#include <cerrno>

#include "core/Log.h"
#include "core/Tr.h"

namespace quillo {

TMBMasterRTU::TMBMasterRTU() : master_(std::make_unique<TRtuMaster>()) {}

TMBMasterRTU::~TMBMasterRTU() {
    Close();
}

bool TMBMasterRTU::Opened() const {
    return master_->IsOpen();
}

bool TMBMasterRTU::Open(const std::string& portName) {
    // An open port returns true at once and keeps its old name, so a different name given here has
    // no effect until Close.
    if (Opened()) return true;
    {
        std::lock_guard lock(nameMutex_);
        // The name is stored before the attempt, so PortName reports the port even when opening it
        // fails.
        portName_ = portName;
    }
    if (OpenModBusRTUMaster(Handle(), portName) == kMBOpened) return true;
    const int error = master_->LastOpenError();
    // Only access errors are logged here; any other open failure just returns false.
    if (error == EACCES || error == EPERM) AddLogEntry(PortPermissionText(portName), 0);
    return false;
}

std::string TMBMasterRTU::PortName() const {
    std::lock_guard lock(nameMutex_);
    return portName_;
}

bool TMBMasterRTU::Close() {
    return CloseModBusRTUMaster(Handle()) == kMBOpened;
}

void TMBMasterRTU::SetSpeed(int baud) {
    if (Opened()) setCOMSpeed(Handle(), baud);
}

void TMBMasterRTU::SetTimeouts(int milliseconds) {
    if (Opened()) SetMBTimeouts(Handle(), milliseconds);
}

void TMBMasterRTU::SetNoRetry(int repetitions) {
    if (Opened()) SetMBnoRetry(Handle(), repetitions);
}

void TMBMasterRTU::SetCharSpace(int value) {
    if (Opened()) setCharSpace(Handle(), value);
}

int TMBMasterRTU::ReadHoldingRegisters(std::uint8_t slave, std::uint16_t first, std::uint16_t count,
                                       std::uint16_t* buffer) {
    if (!Opened()) return kMBNotOpen;
    return AskForWaitHoldRegisters(Handle(), slave, first, count, buffer);
}

int TMBMasterRTU::ReadHoldingRegistersOnce(std::uint8_t slave, std::uint16_t first, std::uint16_t count,
                                           std::uint16_t* buffer, int timeoutMs) {
    if (!Opened()) return kMBNotOpen;
    // Unlike ReadHoldingRegisters, this passes its own timeout in milliseconds for a single
    // request.
    return AskOnceHoldRegisters(Handle(), slave, first, count, buffer, timeoutMs);
}

std::string PortPermissionText(const std::string& portName) {
    return trf(
        "No permission to open the communication port %s: the user must be a member of the \"dialout\" "
        "group.",
        portName.c_str());
}

}  // namespace quillo
