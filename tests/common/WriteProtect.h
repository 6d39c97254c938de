#pragma once

// Write-protected files and directories for tests that must see the program meet them. Taking
// the write bits away is not enough when the tests run as root (as CI does): root writes
// anyway through CAP_DAC_OVERRIDE. So the scope also drops that capability from the calling
// thread's effective set (capabilities belong to threads on Linux) and raises it again at the
// end; a child process gets the same through WithoutWriteOverride.

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace quillo::testutil {

class WriteProtected {
public:
    explicit WriteProtected(std::vector<std::filesystem::path> paths) : paths_(std::move(paths)) {
        for (const auto& p : paths_) {
            std::error_code ec;
            const auto perms = std::filesystem::status(p, ec).permissions();
            saved_.push_back(perms);
            std::filesystem::permissions(
                p,
                perms & ~(std::filesystem::perms::owner_write | std::filesystem::perms::group_write |
                          std::filesystem::perms::others_write),
                ec);
        }
        if (geteuid() == 0) dropped_ = SetOverride(false);
    }
    ~WriteProtected() {
        if (dropped_) SetOverride(true);
        for (std::size_t i = 0; i < paths_.size(); ++i) {
            std::error_code ec;
            std::filesystem::permissions(paths_[i], saved_[i], ec);
        }
    }
    WriteProtected(const WriteProtected&) = delete;
    WriteProtected& operator=(const WriteProtected&) = delete;

private:
    // Clears or sets CAP_DAC_OVERRIDE in this thread's effective set; false when it cannot.
    static bool SetOverride(bool on) {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[2]{};
        if (syscall(SYS_capget, &header, data) != 0) return false;
        const unsigned bit = 1u << CAP_DAC_OVERRIDE;
        if (on)
            data[0].effective |= bit;
        else
            data[0].effective &= ~bit;
        return syscall(SYS_capset, &header, data) == 0;
    }

    std::vector<std::filesystem::path> paths_;
    std::vector<std::filesystem::perms> saved_;
    bool dropped_ = false;
};

// A prefix for a shell command line that runs the command without root's power to write into
// write-protected files; empty when the tests do not run as root.
inline std::string WithoutWriteOverride() {
    return geteuid() == 0 ? "setpriv --inh-caps=-dac_override --bounding-set=-dac_override " : "";
}

}  // namespace quillo::testutil
