/*
 * Loads, checks, stores and reports the application parameters held as key/text rows of the Params
 * table. Load sends every row through Take, which routes the key to its typed field: the port path
 * and the archive texts under the mutex, RepOptions and WasInstall by rules of their own, and the
 * other integers through a table of member pointers. Validate is static and touches no object: it
 * turns settings-page input into the text to store, with times as seconds and flags as 1/0. Store
 * then writes that text to the table before memory, and Display and StoredText read the fields
 * back.
 */
#include "Params.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>

#include "core/Log.h"
#include "core/Numbers.h"
#include "core/TimeHelpers.h"
#include "core/Tr.h"
#include "storage/MainDB.h"

namespace quillo {
namespace {

// kMinTimeOut is enforced by Load only without -BMT, and always by Validate unless noMinTimeout is
// passed; kMaxTimeOut caps the time-out and the scan time-out in Validate only, so Load keeps a
// larger stored value.
constexpr std::int32_t kMinTimeOut = 150;
constexpr std::int32_t kMaxTimeOut = 150000;
// Below 20 ms even a prompt logger behind a USB adapter (16 ms latency timer) would answer late on
// every address and each would be probed twice; the upper limit is the time-out's.
constexpr std::int32_t kMinScanTimeOut = 20;

// Only Validate checks against this list; Load takes any stored number.
const std::array<std::int32_t, 8> kBaudRates = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};
const std::array<const char*, 3> kFlagKeys = {"autoDriveDownload", "autoDownload", "AutoDownloadFromRS485"};
const std::array<const char*, 2> kTimeKeys = {"AutoDownloadTime", "AutoDownloadBaseTime"};
// A value is accepted only when no bit outside these is set: 5 passes, 9 is refused because of bit
// 3.
constexpr std::uint32_t kRepOptionBits = 0x7;  // the three export options

// Compares the std::string with each const char* by content, in a linear scan.
bool IsOneOf(const std::string& key, const auto& keys) {
    return std::find_if(keys.begin(), keys.end(), [&](const char* k) { return key == k; }) != keys.end();
}

// "hh:mm" (or "hh:mm:ss", cut to the minute) to seconds since midnight.
std::optional<std::int32_t> TimeTextToSeconds(const std::string& text) {
    int h = 0, m = 0, s = 0;
    char tail = 0;
    // n counts the fields converted: "08:30" gives 2 and "08:30:15" gives 3; characters after the
    // seconds make it 4 and empty text gives EOF, both refused.
    const int n = std::sscanf(text.c_str(), "%d:%d:%d%c", &h, &m, &s, &tail);
    if (n != 2 && n != 3) return std::nullopt;
    TDateTime t = 0;
    // The seconds only take part in the range check here; the minute cut then drops them, so
    // "07:45:30" becomes 27900 (7·3600 + 45·60).
    if (!TryEncodeTime(h, m, n == 3 ? s : 0, 0, t)) return std::nullopt;
    int seconds = 0;
    if (!TimeToSeconds(TruncToMinutes(t), seconds)) return std::nullopt;
    return seconds;
}

// The reverse of TimeTextToSeconds for display: 3600 gives "01:00".
std::string SecondsToTimeText(std::int32_t seconds) {
    TDateTime t = 0;
    SecondsToTime(seconds, t);
    return FormatDateTime("hh:nn", t);
}

using IntField = std::atomic<std::int32_t> TParams::*;

// The integer parameters, by key; WasInstall, RepOptions and PortName have rules of their own.
const std::map<std::string, IntField>& IntFields() {
    // Built once on first use; the function-local static makes that first initialisation
    // thread-safe. MesureTime, MesureBaseTime, ChartPoints, CheckData and ChartPeriod load from
    // here but are not in EditableKeys.
    static const std::map<std::string, IntField> fields = {
        {"COMPort", &TParams::COMPort},
        {"BaudRate", &TParams::BaudRate},
        {"TimeOut", &TParams::TimeOut},
        {"NoRepeats", &TParams::NoRepeats},
        {"ScanTimeOut", &TParams::ScanTimeOut},
        {"autoDriveDownload", &TParams::autoDriveDownload},
        {"autoDownload", &TParams::autoDownload},
        {"AutoDownloadFromRS485", &TParams::AutoDownloadFromRS485},
        {"AutoDownloadTime", &TParams::AutoDownloadTime},
        {"AutoDownloadBaseTime", &TParams::AutoDownloadBaseTime},
        {"MesureTime", &TParams::MesureTime},
        {"MesureBaseTime", &TParams::MesureBaseTime},
        {"ChartPoints", &TParams::ChartPoints},
        {"CheckData", &TParams::CheckData},
        {"ChartPeriod", &TParams::ChartPeriod},
    };
    return fields;
}

}  // namespace

TParams::TParams(TmainDB* db, bool noMinTimeout) : db_(db), noMinTimeout_(noMinTimeout) {}

std::string TParams::PortName() const {
    std::lock_guard lock(mutex_);
    return portName_;
}

void TParams::SetPortName(const std::string& path) {
    std::lock_guard lock(mutex_);
    portName_ = path;
}

std::string TParams::ArchiveServer() const {
    std::lock_guard lock(mutex_);
    return archiveServer_;
}

std::string TParams::ArchiveSite() const {
    std::lock_guard lock(mutex_);
    return archiveSite_;
}

std::string TParams::ArchiveSiteId() const {
    std::lock_guard lock(mutex_);
    return archiveSiteId_;
}

// Gives a pointer to member, so one lookup serves both reading and writing; the caller must hold
// mutex_ while it dereferences the pointer.
std::string TParams::*TParams::TextField(const std::string& key) {
    if (key == "ArchiveServer") return &TParams::archiveServer_;
    if (key == "ArchiveSite") return &TParams::archiveSite_;
    if (key == "ArchiveSiteId") return &TParams::archiveSiteId_;
    return nullptr;
}

// Keys are tried in a fixed order: the port path, the archive texts, RepOptions, WasInstall, then
// the integer table. Only text that fails ParseInt32 or ParseInt64 for a numeric key returns
// false.
bool TParams::Take(const std::string& key, const std::string& value) {
    if (key == "PortName") {
        SetPortName(value);
        return true;
    }
    if (const auto field = TextField(key)) {
        std::lock_guard lock(mutex_);
        this->*field = value;
        return true;
    }
    if (key == "RepOptions") {
        // Read leniently: a value that is no number counts as no option set.
        std::int64_t v = 0;
        RepOptions = ParseInt64(value, v) ? static_cast<std::uint32_t>(v) : 0u;
        return true;
    }
    std::int32_t v = 0;
    if (key == "WasInstall") {
        if (!ParseInt32(value, v)) return false;
        // Only exactly 1 means installed: "2" stores false, while text that is no number returns
        // false and keeps the old value.
        WasInstall = v == 1;
        return true;
    }
    const auto it = IntFields().find(key);
    // Returning true here keeps Load from logging rows whose keys this code does not read.
    if (it == IntFields().end()) return true;  // keys we do not know are ignored
    if (!ParseInt32(value, v)) return false;
    this->*(it->second) = v;
    return true;
}

int TParams::Load() {
    if (!db_) return -1;
    // Reset before the rows are read, so a reload without a CheckData row ends with 0 rather than
    // the earlier value.
    CheckData = 0;
    TmainDBCursorPtr cursor = db_->OpenParamsCursor();
    std::string key, value;
    // FirstParam and NextParam give 0 while a row was read; the first other result ends the loop.
    for (int r = db_->FirstParam(cursor, key, value); r == 0; r = db_->NextParam(cursor, key, value)) {
        // A damaged value must not stop the program from starting: the default stays and the
        // user learns which row to fix.
        if (!Take(key, value))
            AddLogEntry(trf("Parameter %s has the value \"%s\", which is not a number; the default is used.",
                            key.c_str(), value.c_str()),
                        0);
    }
    // A stored 0 becomes the 500 ms default. A stored 100 is raised to 150, but stays 100 under
    // -BMT.
    if (TimeOut == 0)
        TimeOut = 500;
    else if (TimeOut < kMinTimeOut && !noMinTimeout_)
        TimeOut = kMinTimeOut;
    // Retries of 0 or fewer become 2. The scan time-out becomes 100 when it is 0 or less, is
    // raised to 20 when it is from 1 to 19, and gets no upper limit at load.
    if (NoRepeats <= 0) NoRepeats = 2;
    if (ScanTimeOut <= 0)
        ScanTimeOut = kDefaultScanTimeOut;
    else if (ScanTimeOut < kMinScanTimeOut)
        ScanTimeOut = kMinScanTimeOut;
    return 0;
}

// The archive keys, WasInstall and the measurement and chart keys are left out, so the settings
// page cannot change them.
const std::vector<std::string>& TParams::EditableKeys() {
    static const std::vector<std::string> keys = {"PortName",
                                                  "COMPort",
                                                  "BaudRate",
                                                  "TimeOut",
                                                  "NoRepeats",
                                                  "ScanTimeOut",
                                                  "autoDriveDownload",
                                                  "autoDownload",
                                                  "AutoDownloadFromRS485",
                                                  "AutoDownloadTime",
                                                  "AutoDownloadBaseTime",
                                                  "RepOptions"};
    return keys;
}

// Each numeric branch answers with std::to_string of the parsed number, so whatever form
// ParseInt32 accepts is stored as plain decimal.
std::optional<std::string> TParams::Validate(const std::string& key, const std::string& value,
                                             std::string& error, bool noMinTimeout) {
    std::int32_t n = 0;
    if (key == "PortName") {
        // Only line breaks are refused; an empty port name is accepted.
        if (value.find('\n') != std::string::npos || value.find('\r') != std::string::npos) {
            error = tr("A port name must be one line.");
            return std::nullopt;
        }
        return value;
    }
    if (key == "COMPort") {
        if (!ParseInt32(value, n) || n < 0) {
            error = tr("The port number must be 0 (none) or a positive number.");
            return std::nullopt;
        }
        return std::to_string(n);
    }
    if (key == "BaudRate") {
        if (!ParseInt32(value, n) || std::find(kBaudRates.begin(), kBaudRates.end(), n) == kBaudRates.end()) {
            error = tr("The baud rate must be one of 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200.");
            return std::nullopt;
        }
        return std::to_string(n);
    }
    if (key == "TimeOut") {
        // Under -BMT any time-out from 1 ms is accepted, while the scan time-out keeps its 20 ms
        // floor.
        const std::int32_t lowest = noMinTimeout ? 1 : kMinTimeOut;
        if (!ParseInt32(value, n) || n < lowest || n > kMaxTimeOut) {
            error = noMinTimeout ? tr("The time-out must be a number of milliseconds from 1 to 150000.")
                                 : tr("The time-out must be a number of milliseconds from 150 to 150000.");
            return std::nullopt;
        }
        return std::to_string(n);
    }
    if (key == "ScanTimeOut") {
        if (!ParseInt32(value, n) || n < kMinScanTimeOut || n > kMaxTimeOut) {
            error = tr("The scan time-out must be a number of milliseconds from 20 to 150000.");
            return std::nullopt;
        }
        return std::to_string(n);
    }
    if (key == "NoRepeats") {
        if (!ParseInt32(value, n) || n < 1 || n > 20) {
            error = tr("The number of retries must be from 1 to 20.");
            return std::nullopt;
        }
        return std::to_string(n);
    }
    if (IsOneOf(key, kFlagKeys)) {
        // Both the English word and its translation are accepted, so a typed word works in either
        // language.
        if (value == "1" || value == "yes" || value == tr("yes")) return std::string("1");
        if (value == "0" || value == "no" || value == tr("no")) return std::string("0");
        error = tr("The value must be 0 or 1 (no or yes).");
        return std::nullopt;
    }
    if (IsOneOf(key, kTimeKeys)) {
        // "01:00" is stored as "3600".
        const auto seconds = TimeTextToSeconds(value);
        if (!seconds) {
            error = tr("The value must be a time of day from 00:00 to 23:59, written hh:mm.");
            return std::nullopt;
        }
        return std::to_string(*seconds);
    }
    if (key == "RepOptions") {
        std::int64_t v = 0;
        // The sign is tested before the cast, so a negative number cannot pass the mask test as a
        // large unsigned value.
        if (!ParseInt64(value, v) || v < 0 ||
            (static_cast<std::uint64_t>(v) & ~std::uint64_t{kRepOptionBits}) != 0) {
            error =
                tr("The export options must be a number from 0 to 7 (bit 0: exclude min/max info, bit 1: "
                   "exclude error name, bit 2: separate date and time).");
            return std::nullopt;
        }
        return std::to_string(v);
    }
    error = trf("Unknown parameter %s.", key.c_str());
    return std::nullopt;
}

int TParams::Store(const std::string& key, const std::string& value) {
    if (!db_) return -1;
    // The value is checked on a scratch copy first, and memory changes only once the table has
    // it: a value that could not be stored is never shown or used as if it had been.
    TParams check(nullptr, noMinTimeout_);
    // The copy has no database and only parses the value. Text keys and PortName always pass this
    // check; only a numeric key with text that is no number fails it.
    if (!check.Take(key, value)) return -1;
    // The table gets the text exactly as passed, so callers hand in Validate's output.
    if (db_->SetParamValue(key, value) != 0) return -1;
    // Take's result is not checked again: the scratch copy has already parsed the same text.
    Take(key, value);
    return 0;
}

std::optional<std::string> TParams::Display(const std::string& key) const {
    // Only the two auto-download times differ from StoredText, turning seconds into hh:mm.
    if (IsOneOf(key, kTimeKeys))
        return SecondsToTimeText(key == "AutoDownloadTime" ? AutoDownloadTime.load()
                                                           : AutoDownloadBaseTime.load());
    return StoredText(key);
}

std::optional<std::string> TParams::StoredText(const std::string& key) const {
    if (key == "PortName") return PortName();
    if (const auto field = TextField(key)) {
        std::lock_guard lock(mutex_);
        // The string is copied out while the lock is held.
        return this->*field;
    }
    if (key == "RepOptions") return std::to_string(RepOptions.load());
    if (key == "WasInstall") return std::string(WasInstall ? "1" : "0");
    const auto it = IntFields().find(key);
    if (it == IntFields().end()) return std::nullopt;
    return std::to_string((this->*(it->second)).load());
}

}  // namespace quillo
