#pragma once

// Notices drives plugged in: watches the process's mount table and reports each new mount of a
// removable medium with its mount point. A medium counts as removable when it is mounted under
// one of the removable roots (/media, /run/media, /mnt by default) or when the kernel marks its
// block device removable. Mounts present when watching starts, remounts and unmounts report
// nothing.
//
// The kernel flags the mount-info file as changed through poll (POLLPRI), which a socket
// notifier of the exception kind turns into an event; nothing polls on a timer. Tests inject the
// mount table text and the removable-device test, and trigger re-reads themselves.
//
// Threads: GUI thread only.

#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <set>
#include <string>
#include <vector>

class QSocketNotifier;

namespace quillo {

// One line of a mount-info table.
struct TMountEntry {
    int id = 0;
    unsigned major = 0, minor = 0;
    QString mountPoint;  // with the table's escapes undone
    QString fsType;
    QString source;
};

class TDriveWatcher : public QObject {
    Q_OBJECT

public:
    static constexpr const char* kMountInfoPath = "/proc/self/mountinfo";

    explicit TDriveWatcher(QObject* parent = nullptr);
    ~TDriveWatcher() override;

    // The mount table's text (mount-info format); by default the file's.
    void SetSource(std::function<std::string()> source) { source_ = std::move(source); }
    // Whether the block device major:minor is removable; by default the kernel's flag in /sys.
    void SetRemovableDevice(std::function<bool(unsigned major, unsigned minor)> test) {
        removableDevice_ = std::move(test);
    }
    // Folders under which any mount counts as a removable medium.
    void SetRemovableRoots(const QStringList& roots) { roots_ = roots; }
    const QStringList& RemovableRoots() const { return roots_; }

    // Takes the current table as known and starts listening for changes of the mount-info file
    // (watch false: the owner calls Rescan). False when the file cannot be watched; Rescan
    // works all the same.
    bool Start(bool watch = true);
    // Reads the table again and reports the removable media mounted since the last reading.
    void Rescan();
    // Readings of the table so far.
    int Readings() const { return readings_; }

    static std::vector<TMountEntry> ParseMountInfo(const std::string& text);
    // The kernel's removable flag of a block device (of its disk, for a partition).
    static bool KernelRemovable(unsigned major, unsigned minor);

signals:
    void driveAdded(const QString& rootPath);

private:
    bool Removable(const TMountEntry& entry) const;

    std::function<std::string()> source_;
    std::function<bool(unsigned, unsigned)> removableDevice_;
    QStringList roots_;
    std::set<int> known_;  // mount identifiers of the last reading
    int readings_ = 0;
    int fd_ = -1;
    QSocketNotifier* notifier_ = nullptr;
};

}  // namespace quillo
