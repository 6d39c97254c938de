#pragma once

// The simulated RS-485 line: a pseudo-terminal made by the simulator itself, whose slave side is
// opened by the master under test (by path or through a symbolic link), and a loop that frames
// requests with the same RTU code as the bus master, answers every address of the scenario and
// stays silent on all others.
//
// Or the line as the network sees it: a TCP port serving one connection at a time, passing RTU
// frames unchanged (as a serial device server) or speaking Modbus TCP (as a gateway, which
// answers for an address without a logger with its own exception "target did not respond").
//
// Threads: Open, MakeLink and SetLastTimeObserver before serving; Serve runs on one thread (the
// simulator's main thread, or Start's own thread in tests). Stop may be called from any thread
// and from a signal handler (it only writes to a pipe). State, Frames and the loggers' counters
// are guarded by the server's mutex and may be read from any thread while it serves. The
// observer is called on the serving thread, before the write is confirmed to the master.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "SimLogger.h"
#include "comm/RtuFrame.h"

namespace quillo::sim {

class TSimServer {
public:
    explicit TSimServer(const std::vector<SimLoggerConfig>& loggers);
    ~TSimServer();
    TSimServer(const TSimServer&) = delete;
    TSimServer& operator=(const TSimServer&) = delete;

    // Makes the pseudo-terminal (raw mode, kept open on our side so that masters may come and go).
    bool Open(std::string& error);
    const std::string& SlavePath() const { return slavePath_; }
    // Listens on a TCP port of bindHost (port 0: any free one) instead of a pseudo-terminal.
    bool Listen(PortKind kind, const std::string& bindHost, int port, std::string& error);
    // The name a master opens: the slave path, or tcp://HOST:PORT / mbtcp://HOST:PORT.
    std::string PortName() const;
    // The request that many requests from now (1: the next) is not answered: the connection is
    // closed instead, as a network fault would (network ports only). Any thread.
    void DropConnectionAt(std::uint64_t requests) { dropIn_.store(requests); }
    // Connections accepted so far.
    std::uint64_t Connections() const { return connections_.load(); }
    // A symbolic link to the slave path; replaced if it exists as a link; removed at destruction.
    bool MakeLink(const std::string& linkPath, std::string& error);

    using LastTimeObserver = std::function<void(std::uint8_t address, std::uint32_t loggerTime)>;
    void SetLastTimeObserver(LastTimeObserver observer) { observer_ = std::move(observer); }

    // Serves until Stop.
    void Serve();
    void Start();
    void Stop();

    std::optional<SimLoggerState> State(std::uint8_t address) const;
    // Frames seen on the line (every address), well-formed or not.
    std::uint64_t Frames() const;

private:
    enum class LineEnd { Stopped, Closed };
    // Serves the open port until it fails (Closed) or Stop.
    LineEnd ServeLine();
    // The reply (CRC included) to a request; none when the logger keeps silent or a stop came.
    std::optional<std::vector<std::uint8_t>> Handle(const std::vector<std::uint8_t>& request);

    std::map<std::uint8_t, std::unique_ptr<TSimLogger>> loggers_;
    mutable std::mutex mutex_;  // loggers_ contents and frames_
    std::uint64_t frames_ = 0;
    TRtuPort port_;
    int slaveFd_ = -1;
    int listenFd_ = -1;
    PortKind kind_ = PortKind::Serial;
    std::string host_;
    int tcpPort_ = 0;
    std::atomic<std::uint64_t> dropIn_{0};
    std::atomic<std::uint64_t> connections_{0};
    int stopPipe_[2] = {-1, -1};
    std::string slavePath_;
    std::string linkPath_;
    LastTimeObserver observer_;
    std::thread thread_;
};

}  // namespace quillo::sim
