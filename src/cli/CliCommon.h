#pragma once

// Shared pieces of quillo-cli: exit codes, the global options, the event-log sink of a run and
// the session that opens the configuration of the data directory. Each command area lives in a
// file of its own and registers its subcommands with Add…Commands.

#include <CLI/CLI.hpp>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/Log.h"
#include "model/Bundle.h"
#include "model/TypeCatalog.h"

namespace quillo::cli {

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
constexpr int kExitInUse = 3;

struct GlobalOptions {
    std::string dataDir;  // absolute, ending in "/" once parsed
    std::string port;
    // --baud, --timeout, --retries as given; checked as the settings page checks them, before
    // any command runs.
    std::string baud, timeout, retries;
    bool noMinTimeout = false;  // -BMT: no lower limit of the reply time-out
    // The checked values, for the options that were given.
    int baudRate = 0;
    int timeoutMs = 0;
    int noRepeats = 0;
};

// Event-log lines of the run: ordinary ones to standard output, alarms to standard error.
class CliLogSink : public TLogSink {
public:
    CliLogSink();
    ~CliLogSink() override;
    CliLogSink(const CliLogSink&) = delete;
    CliLogSink& operator=(const CliLogSink&) = delete;
    void LogEntryAdded(std::size_t index, const alarmRec& entry) override;
    // For a command whose standard output is its product (a report written there, a PDF through
    // /dev/stdout): from now on the ordinary lines go to standard error too.
    static void OrdinaryLinesToStderr();
};

// Prints "quillo-cli: message" on standard error.
void Fail(const std::string& message);

// The configuration of the data directory, opened (or created, for init) and loaded.
class Session {
public:
    explicit Session(const GlobalOptions& opts);
    // 0 opened, 1 created, -1 failed (message printed). A command that stores into main.mdb
    // asks for writes: a write-protected file (which SQLite opens for reading without a word)
    // is then refused at once, rather than left to the stores to fail one by one.
    int Open(bool mayCreate, bool forWriting = false);
    TMainDBParamsV4& Bundle() { return *bundle_; }
    const TTypeListV4& Types() const { return *types_; }
    const GlobalOptions& Options() const { return opts_; }

private:
    const GlobalOptions& opts_;
    std::unique_ptr<TTypeListV4> types_;
    std::unique_ptr<TMainDBParamsV4> bundle_;
};

// What a subcommand runs once the command line is parsed; its result is the exit status.
using CommandAction = std::function<int(Session&)>;
// How a command uses the data directory.
enum class DataDirUse {
    None,       // not at all
    Existing,   // one that exists (a missing one is reported, never made)
    MayCreate,  // made when missing
};
// Registers a subcommand's action (called from the Add…Commands functions). A command that works
// on the data directory runs only while this process holds the directory's instance lock.
void OnCommand(CLI::App* subcommand, CommandAction action, DataDirUse dataDir = DataDirUse::Existing);

// A channel or device identifier as the listings print it: decimal, or hexadecimal after "0x".
bool ParseIdentifier(const std::string& text, std::int32_t& id);

// alarm-define's --command takes its program and arguments as they stand, up to a lone "--",
// which the parser would read as options: they are taken out of the arguments (the program's
// name first, the command at commandAt) before parsing. False (with the reason) when the "--"
// or the program is missing.
bool TakeVerbatimCommand(std::vector<std::string>& args, std::size_t commandAt, std::string& error);

// archive forward on a data directory already opened; nothing (and success) when it has not
// joined an archive as a site.
int ForwardIfJoined(Session& s);

// Command areas.
void AddConfigCommands(
    CLI::App& app);  // types, password-hash, init, devices, groups, group-add, group-remove, get, set
void AddImportCommands(CLI::App& app);   // import
void AddReportCommands(CLI::App& app);   // report
void AddCommCommands(CLI::App& app);     // scan, poll, download
void AddArchiveCommands(CLI::App& app);  // archive setup, archive join
void AddChannelCommands(CLI::App& app);  // channel-set, device-remove
void AddAlarmCommands(CLI::App& app);    // alarm-define, alarm-attach, alarms, alarm-ack

}  // namespace quillo::cli
