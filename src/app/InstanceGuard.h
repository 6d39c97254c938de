#pragma once

// One program per data directory. The guard holds an exclusive lock on the data directory itself
// for the life of the process (the kernel drops it if the process dies). The lock belongs to the
// directory, not to a name: every process that reaches it is refused while another works there,
// whatever its environment (a cron job without a session runtime folder) and whatever path it
// took (another spelling, a symbolic link, a bind mount). Nothing is written for it, so a
// write-protected directory is guarded too. The first instance also listens on a user-only
// local socket named after the directory, on which a later instance asks it to come to the front.
// A refused process names the holder from the kernel's own table of locks (/proc/locks): it is
// never stale, and needs nothing written either.
//
// Threads: Acquire/Release/Listen are called by the owner (controller or quillo-cli main);
// the raise callback runs on the guard's listener thread.

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "core/WorkerThread.h"

namespace quillo {

class TInstanceGuard {
public:
    enum class Result { Acquired, InUse, Error };

    TInstanceGuard();
    ~TInstanceGuard();
    TInstanceGuard(const TInstanceGuard&) = delete;
    TInstanceGuard& operator=(const TInstanceGuard&) = delete;

    // "QuilloV1_" + MD5 of the canonical directory (absolute, symbolic links resolved, ending in
    // "/"), 32 lower-case hexadecimal digits: every spelling of one directory gives one name.
    static std::string InstanceName(const std::string& dataDir);
    // Folder of the raise socket: $XDG_RUNTIME_DIR, else a private folder of the user under the
    // temporary directory.
    static std::string RuntimeDir(std::string& error);

    // Locks the data directory, made first when it is missing and createDirectory is set. Error
    // when it is missing otherwise, or cannot be made, opened or locked for another reason than
    // another holder; error is then a whole sentence naming the directory and the reason. InUse
    // fills error with InUseMessage.
    Result Acquire(const std::string& dataDir, std::string& error, bool createDirectory = true);

    // The process holding the lock on dataDir: its id and program name; pid 0 when none is known
    // (no holder, or one the kernel's table does not show, such as another PID namespace's).
    struct Holder {
        int pid = 0;
        std::string program;
    };
    static Holder FindHolder(const std::string& dataDir);
    // "The data directory X is in use by P (process N)." or, with no holder known, "… by another
    // program."
    static std::string InUseMessage(const std::string& dataDir);
    void Release();
    bool Held() const { return lockFd_ >= 0; }
    const std::string& Name() const { return name_; }

    // First instance: serve raise requests; onRaise runs on the listener thread.
    bool Listen(std::function<void()> onRaise, std::string& error);
    // A later instance: ask the one holding dataDir to come to the front. False when nobody
    // answers.
    static bool AskToRaise(const std::string& dataDir);

private:
    class Listener;

    std::string name_;
    std::string socketPath_;
    int lockFd_ = -1;
    std::unique_ptr<Listener> listener_;
};

}  // namespace quillo
