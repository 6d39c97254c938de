#pragma once

// The application parameters: table Params (key, text value) held in typed fields.
//
// Threads: loaded on the controller thread, written by the GUI (settings page) and the
// installation thread, read by the communication thread. Numbers are atomics; the port path is
// read and written under the object's mutex.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quillo {

class TmainDB;

class TParams {
public:
    static constexpr std::int32_t kDefaultScanTimeOut = 100;

    // noMinTimeout: the -BMT option (no lower limit of the reply time-out).
    TParams(TmainDB* db, bool noMinTimeout);

    // Reads every row of Params into the fields and applies the load rules. A value that is not a
    // number keeps the default and is reported as an alarm entry in the event log. 0 or -1.
    int Load();

    // Stores one parameter (table, then memory). The value must already be valid (see Validate).
    // -1 when the value is no number for its key or the table could not be written (for example
    // a write-protected main.mdb; the reason is the database's LastError); memory is then left
    // as it was.
    int Store(const std::string& key, const std::string& value);

    // Checks a value as the settings page accepts it and gives the text to store: "hh:mm" times
    // become seconds, "yes"/"no" flags 1/0. Empty result: refused, with the reason in error.
    // noMinTimeout (-BMT) lifts the lower limit of the time-out to 1 ms (not of the scan time-out).
    static std::optional<std::string> Validate(const std::string& key, const std::string& value,
                                               std::string& error, bool noMinTimeout = false);
    // Keys that Validate and Store accept.
    static const std::vector<std::string>& EditableKeys();
    // The value of a key as shown to a user (times as hh:mm); none for an unknown key.
    std::optional<std::string> Display(const std::string& key) const;
    // The value of a key as the Params table holds it (times in seconds); none for an unknown key.
    std::optional<std::string> StoredText(const std::string& key) const;

    std::atomic<bool> WasInstall{false};
    std::atomic<std::int32_t> COMPort{0};
    std::atomic<std::int32_t> BaudRate{0};
    std::atomic<std::int32_t> TimeOut{0};
    std::atomic<std::int32_t> NoRepeats{0};
    // The bus scan's wait for the first answer of an address, in ms (without repetition).
    std::atomic<std::int32_t> ScanTimeOut{kDefaultScanTimeOut};
    std::atomic<std::int32_t> autoDriveDownload{1};
    std::atomic<std::int32_t> autoDownload{0};
    std::atomic<std::int32_t> AutoDownloadFromRS485{0};
    std::atomic<std::int32_t> AutoDownloadTime{3600};
    std::atomic<std::int32_t> AutoDownloadBaseTime{0};
    std::atomic<std::uint32_t> RepOptions{0};
    std::atomic<std::int32_t> MesureTime{0};
    std::atomic<std::int32_t> MesureBaseTime{0};
    std::atomic<std::int32_t> ChartPoints{0};
    std::atomic<std::int32_t> CheckData{0};
    std::atomic<std::int32_t> ChartPeriod{3600};

    std::string PortName() const;
    void SetPortName(const std::string& path);

    // The central archive this data directory forwards to (set by joining): the server's
    // connection string (never with a password), the site's name, and the site's UUID, which is
    // made once and then never changes.
    std::string ArchiveServer() const;
    std::string ArchiveSite() const;
    std::string ArchiveSiteId() const;

private:
    // Sets the in-memory field of a key from its stored text; false when the text is no number.
    bool Take(const std::string& key, const std::string& value);
    // The field of a text key of the central archive, none for other keys; read under mutex_.
    static std::string TParams::*TextField(const std::string& key);

    TmainDB* db_;
    const bool noMinTimeout_;
    mutable std::mutex mutex_;
    std::string portName_;
    std::string archiveServer_, archiveSite_, archiveSiteId_;
};

}  // namespace quillo
