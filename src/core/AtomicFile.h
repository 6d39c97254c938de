#pragma once

// Writing a file whole or not at all. A regular file, or a name not taken yet, is written under a
// new name beside it (same directory, so same file system) and renamed over it only once every
// byte has been written and reached the disk: a full disk, a failed write or a crash leaves the
// old file or none, never a cut-short one under the target's name. A symbolic link is followed:
// the file it names is replaced and the link stays.
// A target that exists and is not a regular file (a device such as /dev/full or a terminal, a
// FIFO, /dev/stdout) cannot be replaced by a rename and has no directory to write beside: it is
// opened and written directly, and every write and the close are checked.
//
// Threads: one object per writer; nothing is shared.

#include <cstddef>
#include <string>

namespace quillo {

// The file a write to path creates or replaces: absolute, symbolic links followed (also a last
// one that points nowhere yet, where a write would create the file), "." and ".." resolved.
std::string ResolveWriteTarget(const std::string& path);

class TAtomicFile {
public:
    TAtomicFile() = default;
    // A file that was not committed is removed (a target written directly stays as written).
    ~TAtomicFile();
    TAtomicFile(const TAtomicFile&) = delete;
    TAtomicFile& operator=(const TAtomicFile&) = delete;

    // Prepares the write of path: 0, or -1 with the reason (naming path) in error.
    int Open(const std::string& path, std::string& error);
    // Writes all of data: 0, or -1 with the reason in error.
    int Write(const void* data, std::size_t size, std::string& error);
    // Brings the written bytes to the disk and puts them in place: 0, or -1 with the reason in
    // error, and then nothing is left under the target's name that was not there before.
    int Commit(std::string& error);
    // Drops what was written (nothing of it stays beside the target).
    void Abandon();

    // The descriptor to write to (-1 when not open); it stays owned by this object.
    int Fd() const { return fd_; }
    // True when the target is written directly (not a regular file).
    bool Direct() const { return direct_; }
    // The file that Commit replaces or creates (links followed); the path as given when direct.
    const std::string& Target() const { return target_; }

private:
    std::string path_;    // as given, for messages
    std::string target_;  // resolved
    std::string temp_;    // the file beside the target; empty when direct
    int fd_ = -1;
    bool direct_ = false;
};

}  // namespace quillo
