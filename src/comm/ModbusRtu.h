#pragma once

// The Modbus RTU master that drives the RS-485 line, and the transport operations the logger
// protocol calls with its handle. Function 03 (read holding registers), 06 (write single
// register) and 16 (write multiple registers); slave addresses 1..254 (the loggers answer above
// 247, where general-purpose Modbus libraries refuse to go).
//
// Results: kMBOk (4) means the reply arrived and was checked; every other value is a failed
// transaction (the codes below only tell tests and diagnostics why). An unanswered or garbled
// request is sent again up to the repetition count; an exception reply is an answer and is not
// repeated.
//
// The port name chooses the transport (RtuFrame.h): a serial device, RTU frames over TCP through a
// serial device server, or Modbus TCP to a gateway (unit identifier = the slave address; a reply
// whose transaction identifier is not the request's is a late answer, never taken for the reply).
// A network port connects at its first transaction, not at Open (which may run on the GUI
// thread), and a connection lost fails that transaction and is made anew by the next one.
//
// Threads: the communication thread makes the transactions; the port control opens the line and
// sets its speed while the communication loop is idle. Every operation takes the master's lock,
// so calls never overlap; the transaction counter is atomic and may be read from any thread.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "comm/RtuFrame.h"

namespace quillo {

inline constexpr int kMBOk = 4;
inline constexpr int kMBNotOpen = -1;    // no port open
inline constexpr int kMBNoReply = 10;    // no reply within the time-out, repetitions used up
inline constexpr int kMBBadReply = 11;   // replies came but were garbled or did not match
inline constexpr int kMBException = 12;  // the slave answered with a Modbus exception
inline constexpr int kMBInvalid = 13;    // address, register count or buffer not acceptable
inline constexpr int kMBIoError = 14;    // the line failed (device gone)

inline constexpr int kMBOpened = 1;  // OpenModBusRTUMaster / CloseModBusRTUMaster success
inline constexpr int kMBDefaultTimeoutMs = 500;
inline constexpr int kMBDefaultRetries = 2;
inline constexpr int kMBDefaultBaud = 115200;
// Floor of the inter-character time-out: USB adapters deliver a reply in chunks up to their
// latency timer (16 ms by default) apart, and a pseudo-terminal under load stalls for tens of ms.
inline constexpr std::chrono::milliseconds kMBMinCharTimeout{50};

class TRtuMaster {
public:
    TRtuMaster() = default;
    TRtuMaster(const TRtuMaster&) = delete;
    TRtuMaster& operator=(const TRtuMaster&) = delete;

    // kMBOpened, or 0 with the errno of the failure in LastOpenError (EINVAL for a network port
    // name that is not well formed).
    int Open(const std::string& path);
    int Close();
    bool IsOpen() const { return open_.load(); }
    // True when the line is there: a device port while open; a network port connects now if it
    // is not connected (waiting up to the time-out, at least a second). Not on the GUI thread.
    bool Reach();
    int LastOpenError() const { return openError_.load(); }
    // The open line failed under a transaction (kMBIoError): the device is gone, or a network
    // port's peer cannot be connected to again after its connection was lost. Cleared by the next
    // Open. Any thread.
    bool LineGone() const { return port_.LineGone() || peerGone_.load(); }

    void SetSpeed(int baud);
    void SetTimeout(int milliseconds);
    void SetRetries(int repetitions);
    // Inter-character time-out in characters (the floor above still applies).
    void SetCharSpace(int characters);

    int ReadHolding(std::uint8_t slave, std::uint16_t first, std::uint16_t count, std::uint16_t* out);
    // The same with a time-out and repetition count of its own for this one call (the bus scan's
    // quick first request); the configured ones stay.
    int ReadHolding(std::uint8_t slave, std::uint16_t first, std::uint16_t count, std::uint16_t* out,
                    int timeoutMs, int repetitions);
    int WriteSingle(std::uint8_t slave, std::uint16_t reg, std::uint16_t value);
    int WriteMulti(std::uint8_t slave, std::uint16_t first, std::uint16_t count, const std::uint16_t* values);

    // Requests put on the line (repetitions included) since the master was made.
    std::uint64_t Transactions() const { return transactions_.load(); }
    // Signs of late answers since the last call, oldest first: the address of a whole, checked
    // frame that came from another slave (found waiting before a request, or received in its
    // wait), 0 for bytes whose sender cannot be told (a broken frame, or several).
    std::vector<std::uint8_t> TakeLateSigns();
    int TimeoutMs() const;
    int Retries() const;
    bool Rs485() const;

private:
    // Sends the request and receives its checked reply, repeating as configured.
    int Transact(const std::vector<std::uint8_t>& request, std::vector<std::uint8_t>& reply, int timeoutMs,
                 int retries);
    int ReadHoldingLocked(std::uint8_t slave, std::uint16_t first, std::uint16_t count, std::uint16_t* out,
                          int timeoutMs, int retries);
    std::chrono::microseconds CharTimeout() const;
    bool Network() const { return address_.kind != PortKind::Serial; }
    // Connects a network port whose connection is not up; true when it is.
    bool Connected(int timeoutMs);
    // Sends the request in the transport's form; a network port connects (once more) as needed.
    bool SendRequest(const std::vector<std::uint8_t>& request, int timeoutMs);
    // Receives the reply in RTU form (CRC included) within wait.
    TRtuPort::RxResult ReceiveReply(std::vector<std::uint8_t>& reply, std::chrono::milliseconds wait);

    mutable std::mutex mutex_;
    TRtuPort port_;
    PortAddress address_;
    std::uint16_t transaction_ = 0;  // the Modbus TCP transaction identifier of the last request
    std::atomic<bool> open_{false};
    std::atomic<bool> peerGone_{false};
    std::atomic<int> openError_{0};
    int baud_ = kMBDefaultBaud;
    int timeoutMs_ = kMBDefaultTimeoutMs;
    int retries_ = kMBDefaultRetries;
    int charSpace_ = 4;
    std::atomic<std::uint64_t> transactions_{0};
    std::vector<std::uint8_t> lateSigns_;  // guarded by mutex_
};

// Whether the port's line is there now (TRtuMaster::Reach on a master of its own): for a network
// port, whether its peer accepts a connection within the time-out (at least a second). Not on the
// GUI thread.
bool PeerReachable(const std::string& portName, int timeoutMs);

// The handle the protocol objects keep. It stays valid for the life of the TMBMasterRTU that made
// it; a handle whose port is closed gives kMBNotOpen.
using TMBHandle = TRtuMaster*;

int OpenModBusRTUMaster(TMBHandle handle, const std::string& portName);
int CloseModBusRTUMaster(TMBHandle handle);
int setCOMSpeed(TMBHandle handle, int baud);
int setCharSpace(TMBHandle handle, int characters);
int SetMBTimeouts(TMBHandle handle, int milliseconds);
int SetMBnoRetry(TMBHandle handle, int repetitions);
int AskForWaitHoldRegisters(TMBHandle handle, std::uint8_t slave, std::uint16_t first, std::uint16_t count,
                            std::uint16_t* buffer);
// One request that waits timeoutMs for its reply and is not repeated.
int AskOnceHoldRegisters(TMBHandle handle, std::uint8_t slave, std::uint16_t first, std::uint16_t count,
                         std::uint16_t* buffer, int timeoutMs);
int WriteWaitSingleRegister(TMBHandle handle, std::uint8_t slave, std::uint16_t reg, std::uint16_t value);
int WriteWaitMultiRegisters(TMBHandle handle, std::uint8_t slave, std::uint16_t first, std::uint16_t count,
                            const std::uint16_t* buffer);

constexpr std::uint16_t Swap(std::uint16_t word) {
    return static_cast<std::uint16_t>((word >> 8) | (word << 8));
}

}  // namespace quillo
