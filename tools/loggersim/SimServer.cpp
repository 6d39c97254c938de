#include "SimServer.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace quillo::sim {

namespace {

std::uint16_t WordAt(const std::vector<std::uint8_t>& f, std::size_t at) {
    return static_cast<std::uint16_t>((f[at] << 8) | f[at + 1]);
}

void PutWord(std::vector<std::uint8_t>& f, std::uint16_t w) {
    f.push_back(static_cast<std::uint8_t>(w >> 8));
    f.push_back(static_cast<std::uint8_t>(w & 0xFF));
}

// Master and simulator share nothing but the line, so the slower side bounds a broken frame.
constexpr std::chrono::microseconds kCharTimeout{50000};

}  // namespace

TSimServer::TSimServer(const std::vector<SimLoggerConfig>& loggers) {
    for (const SimLoggerConfig& config : loggers)
        loggers_[config.address] = std::make_unique<TSimLogger>(config);
}

TSimServer::~TSimServer() {
    Stop();
    if (thread_.joinable()) thread_.join();
    if (!linkPath_.empty()) {
        std::error_code ec;
        std::filesystem::remove(linkPath_, ec);
    }
    port_.Close();
    if (slaveFd_ >= 0) close(slaveFd_);
    for (int fd : stopPipe_)
        if (fd >= 0) close(fd);
}

bool TSimServer::Open(std::string& error) {
    if (pipe2(stopPipe_, O_CLOEXEC | O_NONBLOCK) != 0) {
        error = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    int master = -1;
    char name[256] = {};
    if (openpty(&master, &slaveFd_, name, nullptr, nullptr) != 0) {
        error = std::string("openpty: ") + std::strerror(errno);
        return false;
    }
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

bool TSimServer::MakeLink(const std::string& linkPath, std::string& error) {
    std::error_code ec;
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
        const char c = 'x';
        [[maybe_unused]] const ssize_t n = write(stopPipe_[1], &c, 1);
    }
}

void TSimServer::Serve() {
    std::vector<std::uint8_t> frame;
    for (;;) {
        const auto r =
            port_.Receive(frame, std::chrono::milliseconds(-1), kCharTimeout, RtuRequestLength, stopPipe_[0]);
        if (r == TRtuPort::RxResult::Stopped || r == TRtuPort::RxResult::IoError) return;
        if (r != TRtuPort::RxResult::Ok || !RtuCrcOk(frame.data(), frame.size())) {
            {
                std::lock_guard lock(mutex_);
                ++frames_;
            }
            // Back in step at the next silence, as a slave on a real line would be.
            port_.DrainUntilSilent(kCharTimeout);
            continue;
        }
        Handle(frame);
    }
}

void TSimServer::Handle(const std::vector<std::uint8_t>& request) {
    const std::uint8_t address = request[0];
    const std::uint8_t fc = request[1];
    std::vector<std::uint8_t> reply{address, fc};
    bool notify = false;
    std::uint32_t lastTime = 0;
    std::uint32_t delayMs = 0;
    {
        std::lock_guard lock(mutex_);
        ++frames_;
        const auto it = loggers_.find(address);
        if (it == loggers_.end()) return;
        TSimLogger& logger = *it->second;
        const std::uint16_t first = WordAt(request, 2);
        if (!logger.Answers(first)) return;
        std::uint8_t exception = 0;
        if (fc == 0x03) {
            std::vector<std::uint16_t> words;
            exception = logger.ReadHolding(first, WordAt(request, 4), words);
            if (exception == 0) {
                reply.push_back(static_cast<std::uint8_t>(2 * words.size()));
                for (std::uint16_t w : words) PutWord(reply, w);
            }
        } else if (fc == 0x06) {
            exception = logger.Write(first, {WordAt(request, 4)}, notify);
            if (exception == 0) reply.assign(request.begin(), request.begin() + 6);
        } else if (fc == 0x10) {
            const std::uint16_t count = WordAt(request, 4);
            if (count == 0 || count > 123 || request[6] != 2 * count) {
                exception = 3;
            } else {
                std::vector<std::uint16_t> values;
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
        if (exception != 0) reply = {address, static_cast<std::uint8_t>(fc | 0x80), exception};
        logger.Answered();
        lastTime = logger.State().lastDownloaded;
        delayMs = logger.Config().replyDelayMs;
    }
    if (notify && observer_) observer_(address, lastTime);
    AppendRtuCrc(reply);
    if (delayMs > 0) {
        // A slow logger keeps the line quiet meanwhile; a stop ends the wait.
        pollfd p{stopPipe_[0], POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(delayMs)) > 0) return;
    }
    port_.Send(reply);
}

std::optional<SimLoggerState> TSimServer::State(std::uint8_t address) const {
    std::lock_guard lock(mutex_);
    const auto it = loggers_.find(address);
    if (it == loggers_.end()) return std::nullopt;
    return it->second->State();
}

std::uint64_t TSimServer::Frames() const {
    std::lock_guard lock(mutex_);
    return frames_;
}

}  // namespace quillo::sim
