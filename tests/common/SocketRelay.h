#pragma once

// The network between a site and its server, as a test can cut it: every connection made to a
// Unix socket in a folder of its own is passed on to the server's socket byte for byte, until the
// line is cut (at once, or after so many more bytes toward the server: in the middle of whatever
// is on its way). A cut drops every connection; while it lasts, new connections are dropped as
// soon as they arrive. Healing takes connections again.

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace quillo::testutil {

class SocketRelay {
public:
    // Relays connections to socketName in a new folder (Dir()) on to the same name in serverDir.
    SocketRelay(const std::string& serverDir, const std::string& socketName = ".s.PGSQL.5432")
        : upstream_(serverDir + "/" + socketName) {
        char tmpl[] = "/tmp/qrelayXXXXXX";
        if (!mkdtemp(tmpl)) return;
        dir_ = tmpl;
        listen_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_un addr = Address(dir_ + "/" + socketName);
        if (listen_ < 0 || bind(listen_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(listen_, 16) != 0)
            return;
        thread_ = std::thread([this] { Loop(); });
    }
    ~SocketRelay() {
        stop_.store(true);
        if (thread_.joinable()) thread_.join();
        if (listen_ >= 0) close(listen_);
        std::error_code ec;
        if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
    }
    SocketRelay(const SocketRelay&) = delete;
    SocketRelay& operator=(const SocketRelay&) = delete;

    bool Running() const { return thread_.joinable(); }
    // The folder to name as the host of a connection through the relay.
    const std::string& Dir() const { return dir_; }

    void Cut() { cut_.store(true); }
    // Cuts once this many more bytes have gone toward the server.
    void CutAfter(std::int64_t bytes) { cutAfter_.store(bytes); }
    void Heal() {
        cutAfter_.store(-1);
        cut_.store(false);
    }
    bool IsCut() const { return cut_.load(); }

private:
    static sockaddr_un Address(const std::string& path) {
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
        return addr;
    }

    void Loop() {
        std::vector<std::pair<int, int>> links;  // client, server
        auto dropAll = [&links] {
            for (const auto& [c, s] : links) {
                close(c);
                close(s);
            }
            links.clear();
        };
        char buffer[65536];
        while (!stop_.load()) {
            if (cut_.load()) dropAll();
            std::vector<pollfd> fds = {{listen_, POLLIN, 0}};
            for (const auto& [c, s] : links) {
                fds.push_back({c, POLLIN, 0});
                fds.push_back({s, POLLIN, 0});
            }
            if (poll(fds.data(), fds.size(), 20) <= 0) continue;
            if (fds[0].revents & POLLIN) {
                const int client = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
                const int server = cut_.load() ? -1 : socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
                const sockaddr_un addr = Address(upstream_);
                if (client >= 0 && server >= 0 &&
                    connect(server, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) {
                    links.emplace_back(client, server);
                } else {
                    if (client >= 0) close(client);
                    if (server >= 0) close(server);
                }
            }
            std::vector<std::pair<int, int>> kept;
            for (std::size_t i = 0; i < links.size(); ++i) {
                bool open = !cut_.load();
                for (int side = 0; side < 2 && open; ++side) {
                    if (!(fds[1 + 2 * i + side].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                    const int from = side == 0 ? links[i].first : links[i].second;
                    const int to = side == 0 ? links[i].second : links[i].first;
                    ssize_t n = read(from, buffer, sizeof buffer);
                    if (n > 0 && side == 0) {
                        const std::int64_t left = cutAfter_.load();
                        if (left >= 0 && n >= left) {
                            n = static_cast<ssize_t>(left);  // what got through before the cut
                            cut_.store(true);
                        } else if (left >= 0) {
                            cutAfter_.store(left - n);
                        }
                    }
                    for (ssize_t done = 0; n > 0 && done < n;) {
                        const ssize_t w = write(to, buffer + done, static_cast<std::size_t>(n - done));
                        if (w <= 0) break;
                        done += w;
                    }
                    if (n <= 0 || cut_.load()) open = false;
                }
                if (open) {
                    kept.push_back(links[i]);
                } else {
                    close(links[i].first);
                    close(links[i].second);
                }
            }
            links = std::move(kept);
        }
        dropAll();
    }

    std::string upstream_, dir_;
    int listen_ = -1;
    std::thread thread_;
    std::atomic<bool> stop_{false}, cut_{false};
    std::atomic<std::int64_t> cutAfter_{-1};
};

}  // namespace quillo::testutil
