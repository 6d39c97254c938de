/*
 * Tells when a removable medium has been mounted by comparing mount tables. Start reads the table
 * and keeps its mount ids as known, and can also watch the mount-info file. Rescan reads the table
 * again and emits driveAdded for each new id whose entry passes Removable, then keeps the new ids
 * as the known set. ParseMountInfo turns the table text into entries. Removable checks the mount
 * point against the roots and otherwise asks the device test, which by default is KernelRemovable.
 */
#include "DriveWatcher.h"

#include <fcntl.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QSocketNotifier>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace quillo {

namespace {

// Mount points in the table write blanks, tabs, new lines and back slashes as \ooo.
QString Unescape(const std::string& field) {
    // Three octal digits after a back slash become the one byte they spell. Anything else is
    // copied as it is, including a back slash with fewer than three characters after it.
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            const std::string digits = field.substr(i + 1, 3);
            if (digits.size() == 3 && digits.find_first_not_of("01234567") == std::string::npos) {
                out.push_back(static_cast<char>(std::stoi(digits, nullptr, 8)));
                i += 3;
                continue;
            }
        }
        out.push_back(field[i]);
    }
    return QString::fromStdString(out);
}

std::string ReadFile(const char* path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// True only when the file's first number is exactly 1, so a missing or unreadable flag counts as
// not removable.
bool ReadFlag(const QString& path) {
    std::ifstream in(path.toStdString());
    int value = 0;
    return (in >> value) && value == 1;
}

}  // namespace

TDriveWatcher::TDriveWatcher(QObject* parent)
    : QObject(parent),
      source_([] { return ReadFile(kMountInfoPath); }),
      removableDevice_(&TDriveWatcher::KernelRemovable),
      roots_{QStringLiteral("/media"), QStringLiteral("/run/media"), QStringLiteral("/mnt")} {}

// The notifier goes before its descriptor is closed, so it never watches a closed descriptor.
TDriveWatcher::~TDriveWatcher() {
    delete notifier_;
    if (fd_ >= 0) ::close(fd_);
}

bool TDriveWatcher::Start(bool watch) {
    known_.clear();
    ++readings_;
    for (const TMountEntry& e : ParseMountInfo(source_())) known_.insert(e.id);
    // A later Start only reads the table again and keeps the existing watch. If opening fails,
    // known_ is already filled, so Rescan still reports only new mounts.
    if (!watch || notifier_) return true;
    fd_ = ::open(kMountInfoPath, O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) return false;
    // The file reports a change of the table as an exceptional condition.
    notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Exception);
    connect(notifier_, &QSocketNotifier::activated, this, &TDriveWatcher::Rescan);
    return true;
}

void TDriveWatcher::Rescan() {
    std::set<int> now;
    std::vector<QString> added;
    // Only ids missing from the last reading count. An unmounted id is dropped from known_, so if
    // it comes back it is reported again.
    ++readings_;
    for (const TMountEntry& e : ParseMountInfo(source_())) {
        now.insert(e.id);
        if (!known_.count(e.id) && Removable(e)) added.push_back(e.mountPoint);
    }
    // A medium taken away only leaves the table.
    known_ = std::move(now);
    // Signals go out after known_ is updated, so a slot that calls Rescan again does not report
    // the same mount twice.
    for (const QString& root : added) emit driveAdded(root);
}

bool TDriveWatcher::Removable(const TMountEntry& entry) const {
    const QString point = QDir::cleanPath(entry.mountPoint);
    for (const QString& root : roots_) {
        const QString clean = QDir::cleanPath(root);
        // Whole folder names must match: with the root /media, /media/usb matches but /mediax does
        // not.
        if (point == clean || point.startsWith(clean + QLatin1Char('/'))) return true;
    }
    // Pseudo file systems have device numbers of major 0.
    return entry.major != 0 && removableDevice_ && removableDevice_(entry.major, entry.minor);
}

// Lines with fewer than seven fields, a non-numeric id or a malformed major:minor are skipped.
std::vector<TMountEntry> TDriveWatcher::ParseMountInfo(const std::string& text) {
    // id parent major:minor root mount-point options [optional fields] - type source super-options
    std::vector<TMountEntry> entries;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::vector<std::string> f;
        for (std::string field; fields >> field;) f.push_back(field);
        if (f.size() < 7) continue;
        TMountEntry e;
        try {
            e.id = std::stoi(f[0]);
        } catch (...) {
            continue;
        }
        if (std::sscanf(f[2].c_str(), "%u:%u", &e.major, &e.minor) != 2) continue;
        e.mountPoint = Unescape(f[4]);
        // The optional fields vary in number, so the type and source are found after the first
        // lone "-" from the seventh field on. Without one, both stay empty.
        std::size_t dash = 6;
        while (dash < f.size() && f[dash] != "-") ++dash;
        if (dash + 1 < f.size()) e.fsType = QString::fromStdString(f[dash + 1]);
        if (dash + 2 < f.size()) e.source = Unescape(f[dash + 2]);
        entries.push_back(std::move(e));
    }
    return entries;
}

bool TDriveWatcher::KernelRemovable(unsigned major, unsigned minor) {
    const QFileInfo link(QStringLiteral("/sys/dev/block/%1:%2").arg(major).arg(minor));
    if (!link.exists()) return false;
    // A partition's link resolves to a folder inside its disk's folder, so path() gives the disk,
    // which holds the removable flag.
    const QString device = link.canonicalFilePath();
    // A partition's flag is its disk's, one folder up.
    const bool partition = QFileInfo::exists(device + QStringLiteral("/partition"));
    return ReadFlag((partition ? QFileInfo(device).path() : device) + QStringLiteral("/removable"));
}

}  // namespace quillo
