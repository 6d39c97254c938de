/*
 * Runs the simulated line in one of two modes. In the first, the master side of a raw
 * pseudo-terminal is given to a TRtuPort. In the second, a TCP listener accepts one connection at
 * a time and gives each socket to that same port object. ServeLine frames each request, checks its
 * CRC or unwraps its MBAP header, and passes it to Handle. Handle finds the addressed TSimLogger
 * under the mutex, lets it count or drop the request, and builds the reply to a read, a single
 * write or a multiple write. One byte on the stop pipe ends each blocking wait: the poll in Serve,
 * Receive in ServeLine and the reply delay in Handle.
 */
#include "SimServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace quillo::sim {

namespace {

// Modbus fields are big-endian, so bytes 0x01 0x2C give 300; the caller keeps at + 1 inside f.
std::uint16_t WordAt(const std::vector<std::uint8_t>& f, std::size_t at) {
    return static_cast<std::uint16_t>((f[at] << 8) | f[at + 1]);
}

// Appends the high byte first, the inverse of WordAt.
void PutWord(std::vector<std::uint8_t>& f, std::uint16_t w) {
    f.push_back(static_cast<std::uint8_t>(w >> 8));
    f.push_back(static_cast<std::uint8_t>(w & 0xFF));
}

// Master and simulator share nothing but the line, so the slower side bounds a broken frame.
constexpr std::chrono::microseconds kCharTimeout{50000};

}  // namespace

// Loggers are keyed by address, so a later config with the same address replaces an earlier one.
TSimServer::TSimServer(const std::vector<SimLoggerConfig>& loggers) {
    for (const SimLoggerConfig& config : loggers)
        loggers_[config.address] = std::make_unique<TSimLogger>(config);
}

TSimServer::~TSimServer() {
    // Stop comes first so that a thread started by Start leaves its waits and can be joined; the
    // port and descriptors are closed only after that, because the thread uses them until it
    // returns.
    Stop();
    if (thread_.joinable()) thread_.join();
    if (!linkPath_.empty()) {
        std::error_code ec;
        // The error_code overload keeps a link that is already gone from throwing out of the
        // destructor.
        std::filesystem::remove(linkPath_, ec);
    }
    port_.Close();
    if (slaveFd_ >= 0) close(slaveFd_);
    if (listenFd_ >= 0) close(listenFd_);
    for (int fd : stopPipe_)
        if (fd >= 0) close(fd);
}

bool TSimServer::Open(std::string& error) {
    // Both ends are non-blocking, so Stop's write never blocks, even when it is called from a
    // signal handler.
    if (pipe2(stopPipe_, O_CLOEXEC | O_NONBLOCK) != 0) {
        error = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    int master = -1;
    char name[256] = {};
    // openpty returns the master descriptor in master, the slave in slaveFd_ and the slave's path
    // in name.
    if (openpty(&master, &slaveFd_, name, nullptr, nullptr) != 0) {
        error = std::string("openpty: ") + std::strerror(errno);
        return false;
    }
    // Close-on-exec keeps child processes from inheriting either side of the line.
    fcntl(master, F_SETFD, FD_CLOEXEC);
    fcntl(slaveFd_, F_SETFD, FD_CLOEXEC);
    // Raw from the start: a master that does not set the line up itself must not see echoes.
    termios tio{};
    if (tcgetattr(slaveFd_, &tio) == 0) {
        cfmakeraw(&tio);
        tcsetattr(slaveFd_, TCSANOW, &tio);
    }
    port_.Adopt(master, 115200);
    slavePath_ = name;
    return true;
}

bool TSimServer::Listen(PortKind kind, const std::string& bindHost, int port, std::string& error) {
    if (pipe2(stopPipe_, O_CLOEXEC | O_NONBLOCK) != 0) {
        error = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV | AI_PASSIVE;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    const int g = getaddrinfo(bindHost.c_str(), service.c_str(), &hints, &found);
    if (g != 0) {
        error = bindHost + ": " + gai_strerror(g);
        return false;
    }
    // Each resolved address is tried until one binds and listens; error keeps the text of the last
    // failure and matters only when none succeeded.
    for (const addrinfo* a = found; a != nullptr && listenFd_ < 0; a = a->ai_next) {
        const int fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) continue;
        const int one = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        // Connections beyond the one being served wait in the backlog until ServeLine returns.
        if (bind(fd, a->ai_addr, a->ai_addrlen) == 0 && listen(fd, 4) == 0) {
            listenFd_ = fd;
        } else {
            error = bindHost + ":" + service + ": " + std::strerror(errno);
            close(fd);
        }
    }
    freeaddrinfo(found);
    if (listenFd_ < 0) return false;
    sockaddr_storage bound{};
    socklen_t len = sizeof bound;
    // With port 0 the kernel chooses the port, and it is read back here so that PortName reports
    // the real one.
    getsockname(listenFd_, reinterpret_cast<sockaddr*>(&bound), &len);
    tcpPort_ = bound.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port)
                                           : ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
    kind_ = kind;
    // IPv6 literals are bracketed to keep HOST:PORT parseable: "::1" becomes "[::1]".
    host_ = bindHost.find(':') != std::string::npos ? "[" + bindHost + "]" : bindHost;
    return true;
}

std::string TSimServer::PortName() const {
    if (listenFd_ < 0) return slavePath_;
    return (kind_ == PortKind::ModbusTcp ? "mbtcp://" : "tcp://") + host_ + ":" + std::to_string(tcpPort_);
}

bool TSimServer::MakeLink(const std::string& linkPath, std::string& error) {
    std::error_code ec;
    // Only an existing symlink is removed; a regular file at linkPath stays, and create_symlink
    // then fails with its error.
    if (std::filesystem::is_symlink(std::filesystem::symlink_status(linkPath, ec)))
        std::filesystem::remove(linkPath, ec);
    std::filesystem::create_symlink(slavePath_, linkPath, ec);
    if (ec) {
        error = linkPath + ": " + ec.message();
        return false;
    }
    linkPath_ = linkPath;
    return true;
}

void TSimServer::Start() {
    thread_ = std::thread([this] { Serve(); });
}

void TSimServer::Stop() {
    if (stopPipe_[1] >= 0) {
        // Only write() is used, which is async-signal-safe; its result is ignored, since a full
        // pipe is already readable and so already signals the stop.
        const char c = 'x';
        [[maybe_unused]] const ssize_t n = write(stopPipe_[1], &c, 1);
    }
}

void TSimServer::Serve() {
    // A pseudo-terminal is a single line served until a stop; a TCP port loops over accepted
    // connections.
    if (listenFd_ < 0) {
        ServeLine();
        return;
    }
    for (;;) {
        pollfd fds[2] = {{listenFd_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
        const int r = poll(fds, 2, -1);
        // A poll interrupted by a signal is retried; any other poll error, or a stop, ends
        // serving.
        if (r < 0 && errno == EINTR) continue;
        if (r < 0 || (fds[1].revents & POLLIN)) return;
        const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        // A failed accept goes back to waiting rather than ending Serve.
        if (fd < 0) continue;
        connections_.fetch_add(1);
        port_.Adopt(fd, 115200, true);
        const LineEnd end = ServeLine();
        port_.Close();
        // A closed connection leads back to accept; only a stop ends Serve.
        if (end == LineEnd::Stopped) return;
    }
}

TSimServer::LineEnd TSimServer::ServeLine() {
    // MBAP framing applies only to a Modbus TCP listener; a pseudo-terminal and a plain TCP port
    // carry raw RTU frames.
    const bool mbap = listenFd_ >= 0 && kind_ == PortKind::ModbusTcp;
    std::vector<std::uint8_t> frame;
    for (;;) {
        // There is no overall timeout (-1), only the gap allowed between characters, and the stop
        // pipe ends the wait.
        const auto r = port_.Receive(frame, std::chrono::milliseconds(-1), kCharTimeout,
                                     mbap ? MbapLength : RtuRequestLength, stopPipe_[0]);
        if (r == TRtuPort::RxResult::Stopped) return LineEnd::Stopped;
        if (r == TRtuPort::RxResult::IoError) return LineEnd::Closed;
        std::vector<std::uint8_t> request;
        std::uint16_t transaction = 0;
        bool ok = r == TRtuPort::RxResult::Ok;
        if (ok && mbap) {
            ok = MbapToRtu(frame, request, transaction);
        } else if (ok) {
            request = frame;
            ok = RtuCrcOk(frame.data(), frame.size());
        }
        // A failed receive, a bad CRC or MBAP header, or a frame shorter than 8 bytes (address,
        // function, two words, CRC) is counted but not answered; the 8-byte minimum also keeps
        // Handle's reads of bytes 0-5 in range.
        if (!ok || request.size() < 8) {
            {
                std::lock_guard lock(mutex_);
                ++frames_;
            }
            // Modbus TCP has no way back into step but a new connection.
            if (mbap) return LineEnd::Closed;
            // Back in step at the next silence, as a slave on a real line would be.
            port_.DrainUntilSilent(kCharTimeout);
            continue;
        }
        if (port_.Stream()) {
            // On a network port, dropIn_ goes down by one per well-formed request and never below
            // zero. The request that takes it from 1 to 0 closes the connection. With
            // DropConnectionAt(2), the first request leaves 1 and is answered, and the second
            // closes.
            std::uint64_t left = dropIn_.load();
            while (left > 0 && !dropIn_.compare_exchange_weak(left, left - 1)) {
            }
            if (left == 1) return LineEnd::Closed;
        }
        auto reply = Handle(request);
        // No reply (no logger, a dropped request, or a stop during the delay) becomes exception
        // 0x0B on Modbus TCP.
        if (!reply && mbap) {
            // A gateway answers for the logger that did not: exception "target did not respond".
            reply = std::vector<std::uint8_t>{request[0], static_cast<std::uint8_t>(request[1] | 0x80), 0x0B};
            AppendRtuCrc(*reply);
        }
        // On a serial line or plain TCP a missing reply is simply silence.
        if (reply) port_.Send(mbap ? RtuToMbap(*reply, transaction) : *reply);
    }
}

std::optional<std::vector<std::uint8_t>> TSimServer::Handle(const std::vector<std::uint8_t>& request) {
    const std::uint8_t address = request[0];
    const std::uint8_t fc = request[1];
    std::vector<std::uint8_t> reply{address, fc};
    bool notify = false;
    std::uint32_t lastTime = 0;
    std::uint32_t delayMs = 0;
    {
        std::lock_guard lock(mutex_);
        // Every request that reaches here counts as a frame, even one for an address with no
        // logger.
        ++frames_;
        const auto it = loggers_.find(address);
        if (it == loggers_.end()) return std::nullopt;
        TSimLogger& logger = *it->second;
        const std::uint16_t first = WordAt(request, 2);
        // The request is counted and fault injection applied before the function code is looked
        // at, so dropped requests count too.
        if (!logger.Answers(first)) return std::nullopt;
        std::uint8_t exception = 0;
        if (fc == 0x03) {
            std::vector<std::uint16_t> words;
            exception = logger.ReadHolding(first, WordAt(request, 4), words);
            if (exception == 0) {
                // The byte count is two per register: 10 registers give 20.
                reply.push_back(static_cast<std::uint8_t>(2 * words.size()));
                for (std::uint16_t w : words) PutWord(reply, w);
            }
        } else if (fc == 0x06) {
            exception = logger.Write(first, {WordAt(request, 4)}, notify);
            // The single-write echo is the first 6 request bytes: address, function, register and
            // value.
            if (exception == 0) reply.assign(request.begin(), request.begin() + 6);
        } else if (fc == 0x10) {
            const std::uint16_t count = WordAt(request, 4);
            // The quantity must be 1 to 123 and the byte-count byte must match it (a count of 2
            // needs 4); otherwise the reply is exception 3.
            if (count == 0 || count > 123 || request[6] != 2 * count) {
                exception = 3;
            } else {
                std::vector<std::uint16_t> values;
                // The values follow the byte-count byte, starting at offset 7.
                for (std::uint16_t i = 0; i < count; ++i) values.push_back(WordAt(request, 7 + 2 * i));
                exception = logger.Write(first, values, notify);
                if (exception == 0) {
                    PutWord(reply, first);
                    PutWord(reply, count);
                }
            }
        } else {
            exception = 1;
        }
        // An exception reply replaces whatever was built: address, function with the top bit set,
        // and the code.
        if (exception != 0) reply = {address, static_cast<std::uint8_t>(fc | 0x80), exception};
        logger.Answered();
        // These are copied under the lock so that the observer and the delay can run after it is
        // released.
        lastTime = logger.State().lastDownloaded;
        delayMs = logger.Config().replyDelayMs;
    }
    // The observer runs outside the mutex, so it may call State or Frames without deadlocking.
    if (notify && observer_) observer_(address, lastTime);
    AppendRtuCrc(reply);
    if (delayMs > 0) {
        // A slow logger keeps the line quiet meanwhile; a stop ends the wait.
        pollfd p{stopPipe_[0], POLLIN, 0};
        // poll is positive only when the stop pipe is readable; a timeout or an error goes on to
        // the reply.
        if (poll(&p, 1, static_cast<int>(delayMs)) > 0) return std::nullopt;
    }
    return reply;
}

std::optional<SimLoggerState> TSimServer::State(std::uint8_t address) const {
    std::lock_guard lock(mutex_);
    const auto it = loggers_.find(address);
    // An address that is not in the scenario gives nullopt; otherwise the counters are copied
    // under the mutex.
    if (it == loggers_.end()) return std::nullopt;
    return it->second->State();
}

std::uint64_t TSimServer::Frames() const {
    std::lock_guard lock(mutex_);
    return frames_;
}

}  // namespace quillo::sim
