#include "ModbusRtu.h"

#include <algorithm>
#include <cerrno>
#include <utility>

namespace quillo {

namespace {

constexpr std::uint16_t kMaxReadCount = 125;
constexpr std::uint16_t kMaxWriteCount = 123;

void PutWord(std::vector<std::uint8_t>& frame, std::uint16_t w) {
    frame.push_back(static_cast<std::uint8_t>(w >> 8));
    frame.push_back(static_cast<std::uint8_t>(w & 0xFF));
}

std::uint16_t GetWord(const std::vector<std::uint8_t>& frame, std::size_t at) {
    return static_cast<std::uint16_t>((frame[at] << 8) | frame[at + 1]);
}

bool AddressOk(std::uint8_t slave) {
    return slave >= 1 && slave <= 254;
}

// A gateway's own exceptions (path unavailable, target did not respond): no logger answered.
bool GatewayException(const std::vector<std::uint8_t>& rtu) {
    return rtu.size() >= 3 && (rtu[1] & 0x80) && (rtu[2] == 0x0A || rtu[2] == 0x0B);
}

// The slave a stray frame came from, when it is one whole frame with a correct CRC; else 0.
std::uint8_t SenderOf(const std::vector<std::uint8_t>& frame) {
    if (frame.size() < 5 || RtuReplyLength(frame.data(), frame.size()) != frame.size()) return 0;
    return RtuCrcOk(frame.data(), frame.size()) ? frame[0] : 0;
}

}  // namespace

int TRtuMaster::Open(const std::string& path) {
    std::lock_guard lock(mutex_);
    if (open_.load()) return kMBOpened;
    int error = 0;
    if (!ParsePortName(path, address_)) {
        address_ = PortAddress{};
        openError_.store(EINVAL);
        return 0;
    }
    if (!Network() && port_.Open(path, baud_, error) != 0) {
        openError_.store(error);
        return 0;
    }
    openError_.store(0);
    peerGone_.store(false);
    open_.store(true);
    return kMBOpened;
}

int TRtuMaster::Close() {
    std::lock_guard lock(mutex_);
    port_.Close();
    address_ = PortAddress{};
    open_.store(false);
    return kMBOpened;
}

void TRtuMaster::SetSpeed(int baud) {
    std::lock_guard lock(mutex_);
    // A rate the line does not know keeps the previous one.
    if (port_.IsOpen()) {
        if (port_.SetSpeed(baud) == 0) baud_ = baud;
    } else if (baud > 0) {
        baud_ = baud;
    }
}

void TRtuMaster::SetTimeout(int milliseconds) {
    std::lock_guard lock(mutex_);
    timeoutMs_ = std::max(1, milliseconds);
}

void TRtuMaster::SetRetries(int repetitions) {
    std::lock_guard lock(mutex_);
    retries_ = std::clamp(repetitions, 0, 100);
}

void TRtuMaster::SetCharSpace(int characters) {
    std::lock_guard lock(mutex_);
    charSpace_ = std::max(1, characters);
}

int TRtuMaster::TimeoutMs() const {
    std::lock_guard lock(mutex_);
    return timeoutMs_;
}

std::vector<std::uint8_t> TRtuMaster::TakeLateSigns() {
    std::lock_guard lock(mutex_);
    return std::exchange(lateSigns_, {});
}

int TRtuMaster::Retries() const {
    std::lock_guard lock(mutex_);
    return retries_;
}

bool TRtuMaster::Rs485() const {
    std::lock_guard lock(mutex_);
    return port_.Rs485();
}

std::chrono::microseconds TRtuMaster::CharTimeout() const {
    return std::max<std::chrono::microseconds>(RtuCharTime(baud_) * charSpace_, kMBMinCharTimeout);
}

bool TRtuMaster::Reach() {
    std::lock_guard lock(mutex_);
    if (!open_.load()) return false;
    return !Network() || Connected(timeoutMs_);
}

bool PeerReachable(const std::string& portName, int timeoutMs) {
    TRtuMaster probe;
    if (probe.Open(portName) != kMBOpened) return false;
    probe.SetTimeout(timeoutMs);
    return probe.Reach();
}

bool TRtuMaster::Connected(int timeoutMs) {
    if (port_.IsOpen()) return true;
    int error = 0;
    // A server that accepts at all does so within a round trip; the reply time-out bounds it, but
    // never below a second, so that a short scan time-out does not refuse a slow network.
    return port_.Connect(address_.host, address_.service,
                         std::chrono::milliseconds(std::max(timeoutMs, 1000)), error) == 0;
}

bool TRtuMaster::SendRequest(const std::vector<std::uint8_t>& request, int timeoutMs) {
    if (!Network()) return port_.Send(request);
    std::vector<std::uint8_t> out;
    if (address_.kind == PortKind::ModbusTcp) out = RtuToMbap(request, ++transaction_);
    const std::vector<std::uint8_t>& frame = address_.kind == PortKind::ModbusTcp ? out : request;
    // A peer found unreachable is tried again by opening the port anew, not by every request: the
    // caller holds its work until then instead of counting loggers that do not answer.
    if (peerGone_.load()) return false;
    if (Connected(timeoutMs) && port_.Send(frame)) return true;
    // The connection was lost while idle (the server or a gateway closed it): one new try.
    port_.Close();
    if (Connected(timeoutMs) && port_.Send(frame)) return true;
    port_.Close();
    peerGone_.store(true);
    return false;
}

TRtuPort::RxResult TRtuMaster::ReceiveReply(std::vector<std::uint8_t>& reply,
                                            std::chrono::milliseconds wait) {
    using Clock = std::chrono::steady_clock;
    if (!Network()) return port_.Receive(reply, wait, CharTimeout(), RtuReplyLength);
    // No silence parts frames on a network, and its delays fall anywhere inside one: the whole
    // reply has the reply time-out.
    const auto deadline = Clock::now() + wait;
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return TRtuPort::RxResult::Timeout;
        if (address_.kind == PortKind::Tcp) return port_.Receive(reply, left, left, RtuReplyLength);
        std::vector<std::uint8_t> frame;
        const auto r = port_.Receive(frame, left, left, MbapLength);
        if (r != TRtuPort::RxResult::Ok) return r;
        std::uint16_t transaction = 0;
        if (!MbapToRtu(frame, reply, transaction)) return TRtuPort::RxResult::BadLength;
        if (transaction == transaction_) return r;
        // The answer to an earlier request that timed out: a late sign of its sender (unless the
        // gateway only says that nobody answered), and the wait for our own goes on.
        if (!GatewayException(reply)) lateSigns_.push_back(reply[0]);
    }
}

int TRtuMaster::Transact(const std::vector<std::uint8_t>& request, std::vector<std::uint8_t>& reply,
                         int timeoutMs, int retries) {
    if (!open_.load()) return kMBNotOpen;
    // The reply time-out runs from the end of our own transmission.
    const auto sending = RtuCharTime(baud_) * static_cast<int>(request.size());
    const auto wait =
        std::chrono::milliseconds(timeoutMs) +
        (Network() ? std::chrono::milliseconds(0) : std::chrono::ceil<std::chrono::milliseconds>(sending));
    bool garbled = false;
    for (int attempt = 0; attempt <= retries; ++attempt) {
        if (!SendRequest(request, timeoutMs)) return kMBIoError;
        transactions_.fetch_add(1);
        if (!port_.StaleAtSend().empty()) {
            std::vector<std::uint8_t> stale = port_.StaleAtSend();
            std::uint16_t transaction = 0;
            bool sign = true;
            // A late Modbus TCP answer is told by its unit, once it is one whole frame.
            if (address_.kind == PortKind::ModbusTcp) {
                if (MbapToRtu(port_.StaleAtSend(), stale, transaction))
                    sign = !GatewayException(stale);
                else
                    stale.clear();
            }
            if (sign) lateSigns_.push_back(SenderOf(stale));
        }
        const auto r = ReceiveReply(reply, wait);
        if (r == TRtuPort::RxResult::IoError) {
            // A lost connection is made anew by the next transaction.
            if (Network()) port_.Close();
            return kMBIoError;
        }
        if (r == TRtuPort::RxResult::Ok && RtuCrcOk(reply.data(), reply.size()) && reply[0] == request[0]) {
            if (reply[1] == (request[1] | 0x80)) {
                if (address_.kind == PortKind::ModbusTcp && GatewayException(reply)) continue;
                return kMBException;
            }
            if (reply[1] == request[1]) return kMBOk;
        }
        // Silence leaves nothing to clear (the next send flushes the input anyway). After a broken
        // or foreign frame, whatever is still arriving belongs to it: wait for the line to fall
        // silent so that the next try starts clean.
        if (r != TRtuPort::RxResult::Timeout) {
            garbled = true;
            const std::uint8_t sender = r == TRtuPort::RxResult::Ok ? SenderOf(reply) : 0;
            lateSigns_.push_back(sender == request[0] ? 0 : sender);
            // A Modbus TCP stream out of step cannot be found again: connect anew.
            if (address_.kind == PortKind::ModbusTcp && r != TRtuPort::RxResult::Ok)
                port_.Close();
            else
                port_.DrainUntilSilent(
                    std::max<std::chrono::microseconds>(RtuFrameGap(baud_), CharTimeout()));
        }
    }
    return garbled ? kMBBadReply : kMBNoReply;
}

int TRtuMaster::ReadHolding(std::uint8_t slave, std::uint16_t first, std::uint16_t count,
                            std::uint16_t* out) {
    std::lock_guard lock(mutex_);
    return ReadHoldingLocked(slave, first, count, out, timeoutMs_, retries_);
}

int TRtuMaster::ReadHolding(std::uint8_t slave, std::uint16_t first, std::uint16_t count, std::uint16_t* out,
                            int timeoutMs, int repetitions) {
    std::lock_guard lock(mutex_);
    return ReadHoldingLocked(slave, first, count, out, std::max(1, timeoutMs),
                             std::clamp(repetitions, 0, 100));
}

int TRtuMaster::ReadHoldingLocked(std::uint8_t slave, std::uint16_t first, std::uint16_t count,
                                  std::uint16_t* out, int timeoutMs, int retries) {
    if (!AddressOk(slave) || count == 0 || count > kMaxReadCount || out == nullptr) return kMBInvalid;
    std::vector<std::uint8_t> request{slave, 0x03};
    PutWord(request, first);
    PutWord(request, count);
    AppendRtuCrc(request);
    std::vector<std::uint8_t> reply;
    const int r = Transact(request, reply, timeoutMs, retries);
    if (r != kMBOk) return r;
    if (reply[2] != 2 * count) return kMBBadReply;
    for (std::uint16_t i = 0; i < count; ++i) out[i] = GetWord(reply, 3 + 2 * i);
    return kMBOk;
}

int TRtuMaster::WriteSingle(std::uint8_t slave, std::uint16_t reg, std::uint16_t value) {
    if (!AddressOk(slave)) return kMBInvalid;
    std::vector<std::uint8_t> request{slave, 0x06};
    PutWord(request, reg);
    PutWord(request, value);
    AppendRtuCrc(request);
    std::lock_guard lock(mutex_);
    std::vector<std::uint8_t> reply;
    const int r = Transact(request, reply, timeoutMs_, retries_);
    if (r != kMBOk) return r;
    // The confirmation echoes the request.
    return reply == request ? kMBOk : kMBBadReply;
}

int TRtuMaster::WriteMulti(std::uint8_t slave, std::uint16_t first, std::uint16_t count,
                           const std::uint16_t* values) {
    if (!AddressOk(slave) || count == 0 || count > kMaxWriteCount || values == nullptr) return kMBInvalid;
    std::vector<std::uint8_t> request{slave, 0x10};
    PutWord(request, first);
    PutWord(request, count);
    request.push_back(static_cast<std::uint8_t>(2 * count));
    for (std::uint16_t i = 0; i < count; ++i) PutWord(request, values[i]);
    AppendRtuCrc(request);
    std::lock_guard lock(mutex_);
    std::vector<std::uint8_t> reply;
    const int r = Transact(request, reply, timeoutMs_, retries_);
    if (r != kMBOk) return r;
    return GetWord(reply, 2) == first && GetWord(reply, 4) == count ? kMBOk : kMBBadReply;
}

int OpenModBusRTUMaster(TMBHandle handle, const std::string& portName) {
    return handle ? handle->Open(portName) : 0;
}

int CloseModBusRTUMaster(TMBHandle handle) {
    return handle ? handle->Close() : 0;
}

int setCOMSpeed(TMBHandle handle, int baud) {
    if (!handle) return kMBNotOpen;
    handle->SetSpeed(baud);
    return kMBOk;
}

int setCharSpace(TMBHandle handle, int characters) {
    if (!handle) return kMBNotOpen;
    handle->SetCharSpace(characters);
    return kMBOk;
}

int SetMBTimeouts(TMBHandle handle, int milliseconds) {
    if (!handle) return kMBNotOpen;
    handle->SetTimeout(milliseconds);
    return kMBOk;
}

int SetMBnoRetry(TMBHandle handle, int repetitions) {
    if (!handle) return kMBNotOpen;
    handle->SetRetries(repetitions);
    return kMBOk;
}

int AskForWaitHoldRegisters(TMBHandle handle, std::uint8_t slave, std::uint16_t first, std::uint16_t count,
                            std::uint16_t* buffer) {
    return handle ? handle->ReadHolding(slave, first, count, buffer) : kMBNotOpen;
}

int AskOnceHoldRegisters(TMBHandle handle, std::uint8_t slave, std::uint16_t first, std::uint16_t count,
                         std::uint16_t* buffer, int timeoutMs) {
    return handle ? handle->ReadHolding(slave, first, count, buffer, timeoutMs, 0) : kMBNotOpen;
}

int WriteWaitSingleRegister(TMBHandle handle, std::uint8_t slave, std::uint16_t reg, std::uint16_t value) {
    return handle ? handle->WriteSingle(slave, reg, value) : kMBNotOpen;
}

int WriteWaitMultiRegisters(TMBHandle handle, std::uint8_t slave, std::uint16_t first, std::uint16_t count,
                            const std::uint16_t* buffer) {
    return handle ? handle->WriteMulti(slave, first, count, buffer) : kMBNotOpen;
}

}  // namespace quillo
