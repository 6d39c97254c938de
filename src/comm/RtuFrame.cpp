#include "RtuFrame.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "core/Crc16.h"

namespace quillo {

namespace {

using Clock = std::chrono::steady_clock;

speed_t SpeedConstant(int baud) {
    switch (baud) {
        case 110:
            return B110;
        case 300:
            return B300;
        case 600:
            return B600;
        case 1200:
            return B1200;
        case 2400:
            return B2400;
        case 4800:
            return B4800;
        case 9600:
            return B9600;
        case 19200:
            return B19200;
        case 38400:
            return B38400;
        case 57600:
            return B57600;
        case 115200:
            return B115200;
        case 230400:
            return B230400;
        case 460800:
            return B460800;
        case 921600:
            return B921600;
        default:
            return B0;
    }
}

// Waits until fd (or stopFd) is readable. 1 fd readable, 0 time-out, 2 stop, -1 error.
int WaitReadable(int fd, int stopFd, const timespec* timeout) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {stopFd, POLLIN, 0}};
    const nfds_t n = stopFd >= 0 ? 2 : 1;
    for (;;) {
        const int r = ppoll(fds, n, timeout, nullptr);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return -1;
        if (r == 0) return 0;
        if (n == 2 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) return 2;
        if (fds[0].revents & POLLIN) return 1;
        // The other side of a pseudo-terminal is gone: nothing will ever arrive.
        if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) return -1;
    }
}

timespec ToTimespec(std::chrono::microseconds us) {
    if (us.count() < 0) us = std::chrono::microseconds(0);
    return timespec{static_cast<time_t>(us.count() / 1000000),
                    static_cast<long>((us.count() % 1000000) * 1000)};
}

}  // namespace

void AppendRtuCrc(std::vector<std::uint8_t>& frame) {
    const std::uint16_t crc = Crc16Modbus(frame.data(), frame.size());
    frame.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    frame.push_back(static_cast<std::uint8_t>(crc >> 8));
}

bool RtuCrcOk(const std::uint8_t* frame, std::size_t length) {
    if (length < 4) return false;
    const std::uint16_t crc = Crc16Modbus(frame, length - 2);
    return frame[length - 2] == (crc & 0xFF) && frame[length - 1] == (crc >> 8);
}

std::size_t RtuReplyLength(const std::uint8_t* frame, std::size_t have) {
    if (have < 2) return 0;
    const std::uint8_t fc = frame[1];
    if (fc & 0x80) return 5;  // address, function, exception code, CRC
    switch (fc) {
        case 0x03:
        case 0x04:
            if (have < 3) return 0;
            return 5 + static_cast<std::size_t>(frame[2]);
        case 0x06:
        case 0x10:
            return 8;
        default:
            return kRtuUnknownLength;
    }
}

std::size_t RtuRequestLength(const std::uint8_t* frame, std::size_t have) {
    if (have < 2) return 0;
    const std::uint8_t fc = frame[1];
    if (fc >= 0x01 && fc <= 0x06) return 8;
    if (fc == 0x0F || fc == 0x10) {
        if (have < 7) return 0;
        return 9 + static_cast<std::size_t>(frame[6]);
    }
    return kRtuUnknownLength;
}

std::size_t MbapLength(const std::uint8_t* frame, std::size_t have) {
    if (have < 6) return 0;
    const std::size_t length = static_cast<std::size_t>((frame[4] << 8) | frame[5]);
    // The unit and at least a function code follow the length field.
    if (length < 2 || 6 + length > kMbapMaxFrame) return kRtuUnknownLength;
    return 6 + length;
}

std::vector<std::uint8_t> RtuToMbap(const std::vector<std::uint8_t>& rtu, std::uint16_t transaction) {
    const std::size_t body = rtu.size() >= 2 ? rtu.size() - 2 : 0;  // unit and PDU, no CRC
    std::vector<std::uint8_t> out(6 + body);
    out[0] = static_cast<std::uint8_t>(transaction >> 8);
    out[1] = static_cast<std::uint8_t>(transaction & 0xFF);
    out[4] = static_cast<std::uint8_t>(body >> 8);
    out[5] = static_cast<std::uint8_t>(body & 0xFF);
    std::copy_n(rtu.begin(), body, out.begin() + 6);
    return out;
}

bool MbapToRtu(const std::vector<std::uint8_t>& mbap, std::vector<std::uint8_t>& rtu,
               std::uint16_t& transaction) {
    if (mbap.size() < kMbapHeader + 1 || mbap[2] != 0 || mbap[3] != 0) return false;
    if (MbapLength(mbap.data(), mbap.size()) != mbap.size()) return false;
    transaction = static_cast<std::uint16_t>((mbap[0] << 8) | mbap[1]);
    rtu.assign(mbap.begin() + 6, mbap.end());
    AppendRtuCrc(rtu);
    return true;
}

bool ParsePortName(const std::string& name, PortAddress& address) {
    address = PortAddress{};
    std::string rest;
    if (name.rfind("tcp://", 0) == 0) {
        address.kind = PortKind::Tcp;
        rest = name.substr(6);
    } else if (name.rfind("mbtcp://", 0) == 0) {
        address.kind = PortKind::ModbusTcp;
        rest = name.substr(8);
    } else {
        return true;
    }
    const std::size_t colon = rest.rfind(':');
    if (colon == std::string::npos) return false;
    std::string host = rest.substr(0, colon);
    const std::string port = rest.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    if (host.empty() || port.empty() || port.size() > 5 ||
        !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    const int number = std::stoi(port);
    if (number < 1 || number > 65535) return false;
    address.host = host;
    address.service = std::to_string(number);
    return true;
}

bool IsNetworkPortName(const std::string& name) {
    return name.rfind("tcp://", 0) == 0 || name.rfind("mbtcp://", 0) == 0;
}

std::chrono::microseconds RtuCharTime(int baud) {
    if (baud <= 0) baud = 9600;
    return std::chrono::microseconds((11LL * 1000000 + baud - 1) / baud);
}

std::chrono::microseconds RtuFrameGap(int baud) {
    if (baud > 19200) return std::chrono::microseconds(1750);
    return RtuCharTime(baud) * 7 / 2;
}

TRtuPort::~TRtuPort() {
    Close();
}

int TRtuPort::Open(const std::string& path, int baud, int& error) {
    Close();
    error = 0;
    gone_.store(false);
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = errno;
        return -1;
    }
    termios tio{};
    if (tcgetattr(fd, &tio) != 0) {  // not a terminal: no serial line behind the path
        error = errno;
        ::close(fd);
        return -1;
    }
    fd_ = fd;
    // A pseudo-terminal has no line timing to keep (Unix98 pty slaves have majors 136..143).
    struct stat st {};
    const bool pty =
        fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && major(st.st_rdev) >= 136 && major(st.st_rdev) <= 143;
    gap_ = !pty;
    // Keeps a second program from opening the same line while we talk on it. Not on a
    // pseudo-terminal: its other side (the simulator) keeps the terminal open, so the flag would
    // outlive a master that died without giving it back.
    ownsExclusive_ = !pty && ioctl(fd, TIOCEXCL) == 0;
    if (SetSpeed(baud) != 0) {
        error = errno ? errno : EINVAL;
        Close();
        return -1;
    }
    // Kernel RS-485 mode turns the driver around after the last stop bit; only ports whose driver
    // knows the mode are switched, a pseudo-terminal or a plain UART keeps working without it.
    serial_rs485 rs{};
    rs485_ = false;
    if (ioctl(fd, TIOCGRS485, &rs) == 0) {
        rs.flags |= SER_RS485_ENABLED | SER_RS485_RTS_ON_SEND;
        rs.flags &= ~static_cast<__u32>(SER_RS485_RTS_AFTER_SEND);
        rs485_ = ioctl(fd, TIOCSRS485, &rs) == 0;
    }
    tcflush(fd, TCIOFLUSH);
    MarkTraffic();
    return 0;
}

int TRtuPort::Connect(const std::string& host, const std::string& service, std::chrono::milliseconds timeout,
                      int& error) {
    Close();
    error = 0;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0 || found == nullptr) {
        error = EHOSTUNREACH;
        return -1;
    }
    int fd = -1;
    for (const addrinfo* a = found; a != nullptr && fd < 0; a = a->ai_next) {
        fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            error = errno;
            continue;
        }
        int r = ::connect(fd, a->ai_addr, a->ai_addrlen);
        if (r != 0 && errno == EINPROGRESS) {
            pollfd p{fd, POLLOUT, 0};
            const int w = poll(&p, 1, static_cast<int>(std::max<std::int64_t>(1, timeout.count())));
            int soError = 0;
            socklen_t len = sizeof soError;
            if (w <= 0)
                soError = w == 0 ? ETIMEDOUT : errno;
            else if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len) != 0)
                soError = errno;
            r = soError == 0 ? 0 : -1;
            errno = soError;
        }
        if (r != 0) {
            error = errno;
            ::close(fd);
            fd = -1;
        }
    }
    freeaddrinfo(found);
    if (fd < 0) return -1;
    Adopt(fd, baud_, true);
    return 0;
}

void TRtuPort::Adopt(int fd, int baud, bool stream) {
    Close();
    gone_.store(false);
    fd_ = fd;
    baud_ = baud;
    gap_ = false;
    stream_ = stream;
    if (stream) {
        // Requests and replies are small and each waits for the other: no coalescing delay.
        const int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    MarkTraffic();
}

void TRtuPort::Close() {
    if (fd_ >= 0) {
        // The exclusive flag outlives our descriptor while anything else holds the line open (the
        // simulator keeps its pty open), so it is given back before closing.
        if (ownsExclusive_) ioctl(fd_, TIOCNXCL);
        ::close(fd_);
    }
    ownsExclusive_ = false;
    fd_ = -1;
    rs485_ = false;
    stream_ = false;
}

int TRtuPort::SetSpeed(int baud) {
    const speed_t speed = SpeedConstant(baud);
    if (speed == B0) {
        errno = EINVAL;
        return -1;
    }
    baud_ = baud;
    if (fd_ < 0 || stream_) return 0;
    termios tio{};
    if (tcgetattr(fd_, &tio) != 0) return -1;
    cfmakeraw(&tio);
    tio.c_cflag &= ~static_cast<tcflag_t>(PARENB | CSTOPB | CSIZE | CRTSCTS);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    cfsetispeed(&tio, speed);
    cfsetospeed(&tio, speed);
    return tcsetattr(fd_, TCSANOW, &tio) == 0 ? 0 : -1;
}

void TRtuPort::MarkTraffic() {
    lastTraffic_ = Clock::now();
}

bool TRtuPort::Send(const std::vector<std::uint8_t>& frame) {
    if (fd_ < 0) return false;
    if (gap_) {
        const auto quietUntil = lastTraffic_ + RtuFrameGap(baud_);
        const auto now = Clock::now();
        if (now < quietUntil) std::this_thread::sleep_for(quietUntil - now);
    }
    // Read away rather than only flushed: what was waiting tells the bus scan that an answer came
    // late, and from whom. One byte beyond the longest frame is kept, so more cannot pass for one.
    staleAtSend_.clear();
    std::uint8_t stale[kRtuMaxFrame];
    for (;;) {
        const ssize_t n = ::read(fd_, stale, sizeof stale);
        if (n > 0) {
            const std::size_t room = kRtuMaxFrame + 1 - std::min(kRtuMaxFrame + 1, staleAtSend_.size());
            const std::size_t keep = std::min(static_cast<std::size_t>(n), room);
            staleAtSend_.insert(staleAtSend_.end(), stale, stale + keep);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // The other end closed the connection: nothing sent, the caller may connect anew.
        if (n == 0 && stream_) return false;
        break;
    }
    if (!stream_) tcflush(fd_, TCIFLUSH);
    std::size_t done = 0;
    while (done < frame.size()) {
        // A connection closed by the peer must fail the send, not kill the program with SIGPIPE.
        const ssize_t n = stream_ ? ::send(fd_, frame.data() + done, frame.size() - done, MSG_NOSIGNAL)
                                  : ::write(fd_, frame.data() + done, frame.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
            pollfd p{fd_, POLLOUT, 0};
            if (poll(&p, 1, 1000) <= 0) return false;
            continue;
        }
        if (!stream_) gone_.store(true);
        return false;
    }
    MarkTraffic();
    return true;
}

TRtuPort::RxResult TRtuPort::Receive(std::vector<std::uint8_t>& frame, std::chrono::milliseconds firstByte,
                                     std::chrono::microseconds interChar, LengthFn length, int stopFd) {
    frame.clear();
    if (fd_ < 0) return RxResult::IoError;
    const std::size_t maxFrame = stream_ ? kMbapMaxFrame : kRtuMaxFrame;
    std::uint8_t buf[kMbapMaxFrame];
    std::size_t need = 0;
    for (;;) {
        const bool first = frame.empty();
        timespec ts{};
        const timespec* timeout = nullptr;
        if (!first) {
            ts = ToTimespec(interChar);
            timeout = &ts;
        } else if (firstByte.count() >= 0) {
            ts = ToTimespec(std::chrono::duration_cast<std::chrono::microseconds>(firstByte));
            timeout = &ts;
        }
        const int w = WaitReadable(fd_, first ? stopFd : -1, timeout);
        if (w == 2) return RxResult::Stopped;
        if (w < 0) {
            if (!stream_) gone_.store(true);
            return RxResult::IoError;
        }
        if (w == 0) return first ? RxResult::Timeout : RxResult::Broken;
        // Only as many bytes as the frame still needs: a following frame stays in the queue.
        const std::size_t want = need == 0 ? 1 : need - frame.size();
        const ssize_t n = ::read(fd_, buf, want);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) {
            if (!stream_) gone_.store(true);
            return RxResult::IoError;
        }
        frame.insert(frame.end(), buf, buf + n);
        MarkTraffic();
        need = length(frame.data(), frame.size());
        if (need == kRtuUnknownLength || need > maxFrame) return RxResult::BadLength;
        if (need != 0 && frame.size() >= need) return RxResult::Ok;
    }
}

void TRtuPort::DrainUntilSilent(std::chrono::microseconds gap) {
    if (fd_ < 0) return;
    std::uint8_t buf[kRtuMaxFrame];
    // A line that never falls silent must not hold the caller for ever.
    const auto limit = Clock::now() + std::chrono::seconds(1);
    while (Clock::now() < limit) {
        const timespec ts = ToTimespec(gap);
        if (WaitReadable(fd_, -1, &ts) != 1) break;
        const ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n <= 0 && !(n < 0 && (errno == EINTR || errno == EAGAIN))) break;
        MarkTraffic();
    }
    if (!stream_) tcflush(fd_, TCIFLUSH);
}

}  // namespace quillo
