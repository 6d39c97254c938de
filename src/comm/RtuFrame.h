#pragma once

// Modbus RTU framing over a serial line: the CRC trailer, the length of a frame from its function
// code, and a port that reads whole frames with a reply time-out and an inter-character time-out
// and keeps the 3.5-character gap between frames. The bus master (TRtuMaster) and the logger
// simulator both frame through this one unit.
//
// The same port also carries frames over a TCP connection: the line's bytes passed through by a
// serial device server (tcp://HOST:PORT), or Modbus TCP to a gateway (mbtcp://HOST:PORT, MBAP
// header in place of the CRC). A network has no silent gaps, so frames are told apart only by
// their length.
//
// Threads: a TRtuPort is used by one thread at a time; its owner serialises access (the master
// holds its own lock around every transaction, the simulator reads and writes on its one thread).

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quillo {

inline constexpr std::size_t kRtuMaxFrame = 256;

// Appends the CRC-16/MODBUS of the frame, low byte first.
void AppendRtuCrc(std::vector<std::uint8_t>& frame);
// True when the frame (at least address, function and CRC) ends with its own correct CRC.
bool RtuCrcOk(const std::uint8_t* frame, std::size_t length);

// Length of the whole frame (CRC included) judged from its first bytes: 0 while more bytes are
// needed to tell, kRtuUnknownLength when the function code does not say.
inline constexpr std::size_t kRtuUnknownLength = static_cast<std::size_t>(-1);
// A reply as a master receives it (functions 03, 06, 16 and exception replies).
std::size_t RtuReplyLength(const std::uint8_t* frame, std::size_t have);
// A request as a slave receives it (functions 01..06, 15, 16).
std::size_t RtuRequestLength(const std::uint8_t* frame, std::size_t have);

// Modbus TCP: the MBAP header (transaction, protocol 0, length, unit) in front of the PDU.
inline constexpr std::size_t kMbapHeader = 7;
inline constexpr std::size_t kMbapMaxFrame = 260;
// Length of the whole MBAP frame from its first bytes (0: more needed), as RtuReplyLength.
std::size_t MbapLength(const std::uint8_t* frame, std::size_t have);
// The MBAP frame carrying an RTU frame (CRC included, which Modbus TCP leaves out).
std::vector<std::uint8_t> RtuToMbap(const std::vector<std::uint8_t>& rtu, std::uint16_t transaction);
// The RTU frame (CRC appended) an MBAP frame carries and its transaction identifier; false when it
// is no Modbus frame (protocol identifier not 0, or too short).
bool MbapToRtu(const std::vector<std::uint8_t>& mbap, std::vector<std::uint8_t>& rtu,
               std::uint16_t& transaction);

// What a port name stands for: a device path, or a network port with its host and port.
enum class PortKind { Serial, Tcp, ModbusTcp };
struct PortAddress {
    PortKind kind = PortKind::Serial;
    std::string host;
    std::string service;
};
// tcp://HOST:PORT and mbtcp://HOST:PORT (an IPv6 host in brackets); every other name is a device
// path. False for a network name without a host or a port number 1..65535.
bool ParsePortName(const std::string& name, PortAddress& address);
bool IsNetworkPortName(const std::string& name);

// Timing of one character (start bit, 8 data bits, parity or second stop bit, stop bit).
std::chrono::microseconds RtuCharTime(int baud);
// The silent interval that separates frames: 3.5 characters, at least 1750 µs above 19200 bit/s.
std::chrono::microseconds RtuFrameGap(int baud);

class TRtuPort {
public:
    enum class RxResult { Ok, Timeout, Broken, BadLength, Stopped, IoError };
    using LengthFn = std::size_t (*)(const std::uint8_t*, std::size_t);

    TRtuPort() = default;
    ~TRtuPort();
    TRtuPort(const TRtuPort&) = delete;
    TRtuPort& operator=(const TRtuPort&) = delete;

    // Opens a serial device (or pseudo-terminal) by path, raw 8N1 at the speed, kernel RS-485 mode
    // where the driver has it. 0, or -1 with the errno of the failure in error.
    int Open(const std::string& path, int baud, int& error);
    // Connects to a TCP port (host name or address, port number), waiting up to timeout for the
    // connection. 0, or -1 with the errno (or EHOSTUNREACH for a name that does not resolve).
    int Connect(const std::string& host, const std::string& service, std::chrono::milliseconds timeout,
                int& error);
    // Serves an already open descriptor (the simulator's pty master side, or an accepted
    // connection when stream); the port owns it.
    void Adopt(int fd, int baud, bool stream = false);
    void Close();
    bool IsOpen() const { return fd_ >= 0; }
    // A TCP connection rather than a serial line.
    bool Stream() const { return stream_; }
    int Fd() const { return fd_; }
    // The descriptor failed (an unplugged adapter, the other side of a pseudo-terminal closed):
    // nothing will pass until the path is opened again. Silence is not a failure. Any thread.
    // Never for a network port: a dropped connection is made again by the next request, and only
    // the master can tell a peer that cannot be reached (see TRtuMaster::LineGone).
    bool LineGone() const { return gone_.load(); }

    // Sets the line speed; a pseudo-terminal takes it and ignores it. 0 or -1.
    int SetSpeed(int baud);
    int Speed() const { return baud_; }
    // True when the driver accepted kernel RS-485 mode (direction switching by the UART).
    bool Rs485() const { return rs485_; }

    // Waits until the gap since the last traffic has passed (on a real line), discards stale
    // input, sends the frame.
    bool Send(const std::vector<std::uint8_t>& frame);
    // What the last Send found waiting and discarded: an answer that came after its time-out
    // (only its first kRtuMaxFrame + 1 bytes are kept).
    const std::vector<std::uint8_t>& StaleAtSend() const { return staleAtSend_; }

    // Reads one frame: waits up to firstByte for its first byte (negative: without limit, until
    // stopFd becomes readable), then up to interChar for each further byte until length() says
    // the frame is complete. Broken: the line fell silent inside a frame; BadLength: the length
    // cannot be told or exceeds kRtuMaxFrame (kMbapMaxFrame on a TCP connection).
    RxResult Receive(std::vector<std::uint8_t>& frame, std::chrono::milliseconds firstByte,
                     std::chrono::microseconds interChar, LengthFn length, int stopFd = -1);

    // Reads and discards until the line has been silent for the gap (after a broken or foreign
    // frame, so that the next read starts at a frame boundary), then drops what is buffered.
    void DrainUntilSilent(std::chrono::microseconds gap);

private:
    void MarkTraffic();

    int fd_ = -1;
    int baud_ = 115200;
    bool rs485_ = false;
    bool ownsExclusive_ = false;
    std::vector<std::uint8_t> staleAtSend_;
    std::atomic<bool> gone_{false};
    bool gap_ = true;  // keep the inter-frame gap (a real line; a pseudo-terminal has no timing)
    bool stream_ = false;
    std::chrono::steady_clock::time_point lastTraffic_{};
};

}  // namespace quillo
