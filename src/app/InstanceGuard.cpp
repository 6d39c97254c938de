#include "InstanceGuard.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>

#include "core/Tr.h"

namespace quillo {
namespace {

constexpr char kRaiseRequest[] = "raise\n";

std::string Md5Hex(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
    std::string hex;
    char buf[3];
    for (unsigned int i = 0; i < length; ++i) {
        std::snprintf(buf, sizeof buf, "%02x", digest[i]);
        hex += buf;
    }
    return hex;
}

bool FillAddress(const std::string& path, sockaddr_un& addr) {
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return true;
}

std::string SystemError(const std::string& what, int err) {
    return what + ": " + std::strerror(err);
}

}  // namespace

// Accepts connections on the instance socket and calls the raise callback for each request.
class TInstanceGuard::Listener : public WorkerThread {
public:
    Listener(int fd, std::function<void()> onRaise)
        : WorkerThread("instance"), fd_(fd), onRaise_(std::move(onRaise)) {
        if (pipe2(wakePipe_, O_CLOEXEC) != 0) wakePipe_[0] = wakePipe_[1] = -1;
    }
    ~Listener() override {
        StopAndWait();
        close(fd_);
        if (wakePipe_[0] >= 0) close(wakePipe_[0]);
        if (wakePipe_[1] >= 0) close(wakePipe_[1]);
    }
    void Stop() override {
        WorkerThread::Stop();
        if (wakePipe_[1] >= 0) {
            const char c = 0;
            [[maybe_unused]] const auto n = write(wakePipe_[1], &c, 1);
        }
    }

protected:
    void Execute() override {
        while (!Terminated()) {
            pollfd fds[2] = {{fd_, POLLIN, 0}, {wakePipe_[0], POLLIN, 0}};
            if (poll(fds, wakePipe_[0] >= 0 ? 2 : 1, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (Terminated()) return;
            if (!(fds[0].revents & POLLIN)) continue;
            const int client = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            // Only the same user may bring our window to the front.
            ucred peer{};
            socklen_t len = sizeof peer;
            if (getsockopt(client, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || peer.uid != getuid()) {
                close(client);
                continue;
            }
            char buf[16] = {};
            pollfd cfd{client, POLLIN, 0};
            // A peer that connects and says nothing must not hold the listener.
            if (poll(&cfd, 1, 1000) > 0) {
                const auto n = read(client, buf, sizeof buf - 1);
                if (n > 0 && std::strcmp(buf, kRaiseRequest) == 0 && onRaise_) onRaise_();
            }
            close(client);
        }
    }

private:
    int fd_;
    int wakePipe_[2] = {-1, -1};
    std::function<void()> onRaise_;
};

TInstanceGuard::TInstanceGuard() = default;

TInstanceGuard::~TInstanceGuard() {
    Release();
}

std::string TInstanceGuard::InstanceName(const std::string& dataDir) {
    std::error_code ec;
    std::filesystem::path canonical =
        std::filesystem::weakly_canonical(std::filesystem::absolute(dataDir, ec), ec);
    std::string text = canonical.lexically_normal().string();
    if (text.empty() || text.back() != '/') text += '/';
    return "QuilloV1_" + Md5Hex(text);
}

std::string TInstanceGuard::RuntimeDir(std::string& error) {
    // A relative path is no runtime folder (it would follow the current directory).
    if (const char* env = std::getenv("XDG_RUNTIME_DIR"); env && env[0] == '/') {
        struct stat st {};
        if (stat(env, &st) == 0 && S_ISDIR(st.st_mode)) return env;
    }
    // Without a session runtime folder (cron, services), a folder of our own that only this user
    // can enter; an existing one must be ours and private, or someone could swap our files.
    const char* tmp = std::getenv("TMPDIR");
    std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/quillo-" + std::to_string(getuid());
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        error = SystemError(dir, errno);
        return {};
    }
    struct stat st {};
    if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid() ||
        (st.st_mode & 077) != 0) {
        error = trf("The folder %s is not a private folder of this user.", dir.c_str());
        return {};
    }
    return dir;
}

TInstanceGuard::Result TInstanceGuard::Acquire(const std::string& dataDir, std::string& error,
                                               bool createDirectory) {
    Release();
    name_ = InstanceName(dataDir);
    if (createDirectory) {
        std::error_code ec;
        std::filesystem::create_directories(dataDir, ec);
        if (ec) {
            error = trf("Cannot create the data directory %s: %s", dataDir.c_str(), ec.message().c_str());
            return Result::Error;
        }
    }
    // A lock on the directory's own inode: every path to it meets the same lock, and opening a
    // directory for reading needs no write permission.
    const int fd = open(dataDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        error = trf("Cannot open the data directory %s: %s", dataDir.c_str(), std::strerror(err));
        return Result::Error;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        close(fd);
        if (err == EWOULDBLOCK) {
            error = InUseMessage(dataDir);
            return Result::InUse;
        }
        error = trf("Cannot lock the data directory %s: %s", dataDir.c_str(), std::strerror(err));
        return Result::Error;
    }
    lockFd_ = fd;
    return Result::Acquired;
}

TInstanceGuard::Holder TInstanceGuard::FindHolder(const std::string& dataDir) {
    struct stat st {};
    if (stat(dataDir.c_str(), &st) != 0) return {};
    // Lines such as "1: FLOCK  ADVISORY  WRITE 4242 fe:00:10953642 0 EOF": the holder's process
    // and the locked inode as major:minor:inode of its file system.
    char exact[64], inode[32];
    std::snprintf(exact, sizeof exact, "%02x:%02x:%llu", major(st.st_dev), minor(st.st_dev),
                  static_cast<unsigned long long>(st.st_ino));
    std::snprintf(inode, sizeof inode, ":%llu", static_cast<unsigned long long>(st.st_ino));
    const std::string_view inodeSuffix(inode);
    std::ifstream locks("/proc/locks");
    int exactPid = 0, inodePid = 0, inodeMatches = 0;
    for (std::string line; std::getline(locks, line);) {
        std::istringstream fields(line);
        std::string number, kind, mode, access, file;
        long pid = 0;
        if (!(fields >> number >> kind) || kind != "FLOCK") continue;
        // A lock others wait for is marked "->" before its number.
        if (number == "->" && !(fields >> number)) continue;
        if (!(fields >> mode >> access >> pid >> file) || pid <= 0) continue;
        if (file == exact) exactPid = static_cast<int>(pid);
        // A file system that shows other device numbers to stat() than in this table (btrfs
        // subvolumes): one lock on the inode number is taken as the holder.
        if (file.ends_with(inodeSuffix)) {
            inodePid = static_cast<int>(pid);
            ++inodeMatches;
        }
    }
    Holder holder;
    holder.pid = exactPid ? exactPid : (inodeMatches == 1 ? inodePid : 0);
    if (holder.pid == 0) return holder;
    std::ifstream comm("/proc/" + std::to_string(holder.pid) + "/comm");
    std::getline(comm, holder.program);
    return holder;
}

std::string TInstanceGuard::InUseMessage(const std::string& dataDir) {
    const Holder holder = FindHolder(dataDir);
    if (holder.pid == 0 || holder.program.empty())
        return trf("The data directory %s is in use by another program.", dataDir.c_str());
    return trf("The data directory %s is in use by %s (process %d).", dataDir.c_str(), holder.program.c_str(),
               holder.pid);
}

void TInstanceGuard::Release() {
    if (listener_) {
        listener_.reset();
        unlink(socketPath_.c_str());
    }
    if (lockFd_ >= 0) {
        close(lockFd_);  // drops the lock
        lockFd_ = -1;
    }
}

bool TInstanceGuard::Listen(std::function<void()> onRaise, std::string& error) {
    if (!Held()) {
        error = "no lock held";
        return false;
    }
    const std::string runtime = RuntimeDir(error);
    if (runtime.empty()) return false;
    socketPath_ = runtime + "/" + name_ + ".sock";
    sockaddr_un addr{};
    if (!FillAddress(socketPath_, addr)) {
        error = trf("The path %s is too long for a local socket.", socketPath_.c_str());
        return false;
    }
    // We hold the directory, and the socket is named after its canonical path: a socket file
    // left here belongs to an instance that died.
    unlink(socketPath_.c_str());
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = SystemError("socket", errno);
        return false;
    }
    const mode_t old = umask(077);
    const int bound = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    umask(old);
    if (bound != 0 || listen(fd, 4) != 0) {
        error = SystemError(socketPath_, errno);
        close(fd);
        return false;
    }
    listener_ = std::make_unique<Listener>(fd, std::move(onRaise));
    listener_->Start();
    return true;
}

bool TInstanceGuard::AskToRaise(const std::string& dataDir) {
    std::string error;
    const std::string runtime = RuntimeDir(error);
    if (runtime.empty()) return false;
    sockaddr_un addr{};
    if (!FillAddress(runtime + "/" + InstanceName(dataDir) + ".sock", addr)) return false;
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    bool ok =
        connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        write(fd, kRaiseRequest, sizeof kRaiseRequest - 1) == static_cast<ssize_t>(sizeof kRaiseRequest - 1);
    close(fd);
    return ok;
}

}  // namespace quillo
