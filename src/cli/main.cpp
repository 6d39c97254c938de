// quillo-cli: the command-line front end over the same core as the desktop program, for
// scripts, cron jobs and end-to-end tests without a display.

#include <CLI/CLI.hpp>

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "CliCommon.h"
#include "app/InstanceGuard.h"
#include "core/Paths.h"
#include "core/Tr.h"
#include "model/Params.h"

namespace quillo::cli {
namespace {

struct Command {
    CLI::App* subcommand;
    CommandAction action;
    DataDirUse dataDir;
};

std::vector<Command>& Commands() {
    static std::vector<Command> commands;
    return commands;
}

}  // namespace

void OnCommand(CLI::App* subcommand, CommandAction action, DataDirUse dataDir) {
    Commands().push_back({subcommand, std::move(action), dataDir});
}

}  // namespace quillo::cli

int main(int argc, char** argv) {
    using namespace quillo;
    using namespace quillo::cli;
    InitTranslations(ReadLanguageSetting());
    CliLogSink sink;

    GlobalOptions opts;
    opts.dataDir = "./bases/";
    CLI::App app{tr("Quillo Soft command-line tool: loggers, data files, archive and reports."),
                 "quillo-cli"};
    app.require_subcommand(1);
    app.set_help_flag("-h,--help", tr("Print this help message and exit"));
    app.add_option("-b", opts.dataDir, tr("Data directory (where main.mdb lives)"))->default_str("./bases/");
    app.add_option(
        "--port", opts.port,
        tr("Port for this run: a serial device (/dev/ttyUSB0), tcp://HOST:PORT or mbtcp://HOST:PORT"));
    app.add_option("--baud", opts.baud, tr("Baud rate for this run"));
    app.add_option("--timeout", opts.timeout, tr("Modbus reply time-out in milliseconds for this run"));
    app.add_option("--retries", opts.retries, tr("Repetitions of an unanswered request for this run"));
    app.add_flag(
        "--BMT", opts.noMinTimeout,
        tr("-BMT: no lower limit (150 ms) of the Modbus reply time-out, as with the desktop program"));

    AddConfigCommands(app);
    AddChannelCommands(app);
    AddAlarmCommands(app);
    AddImportCommands(app);
    AddReportCommands(app);
    AddCommCommands(app);
    AddArchiveCommands(app);

    // The desktop program's option is spelt -BMT; the parser takes one letter after a single
    // dash, so the word is handed to it as --BMT (only among the options before the command).
    std::vector<std::string> args(argv, argv + argc);
    std::size_t commandAt = args.size();
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "-BMT") args[i] = "--BMT";
        if (std::any_of(Commands().begin(), Commands().end(),
                        [&](const Command& c) { return c.subcommand->get_name() == args[i]; })) {
            commandAt = i;
            break;
        }
    }
    if (std::string error; !TakeVerbatimCommand(args, commandAt, error)) {
        Fail(error);
        return kExitUsage;
    }
    std::vector<char*> parsed;
    for (std::string& arg : args) parsed.push_back(arg.data());
    try {
        app.parse(static_cast<int>(parsed.size()), parsed.data());
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        app.exit(e);
        return kExitUsage;
    }

    // The overrides of the stored settings, checked as the settings page checks them (the
    // time-out with -BMT's rule): a wrong one is a usage error before anything is touched.
    const struct {
        const char* option;
        const std::string& text;
        const char* key;
        int& value;
    } overrides[] = {{"--baud", opts.baud, "BaudRate", opts.baudRate},
                     {"--timeout", opts.timeout, "TimeOut", opts.timeoutMs},
                     {"--retries", opts.retries, "NoRepeats", opts.noRepeats}};
    for (const auto& o : overrides) {
        if (app.count(o.option) == 0) continue;
        std::string error;
        const auto checked = TParams::Validate(o.key, o.text, error, opts.noMinTimeout);
        if (!checked) {
            Fail(trf("The value \"%s\" of %s is refused: %s", o.text.c_str(), o.option, error.c_str()));
            return kExitUsage;
        }
        o.value = std::stoi(*checked);
    }

    opts.dataDir = NormaliseDirectory(opts.dataDir, CurrentDirectory());
    Session session(opts);
    for (auto& command : Commands()) {
        if (!command.subcommand->parsed()) continue;
        // The desktop program and other runs must not change the same files under us.
        TInstanceGuard guard;
        if (command.dataDir != DataDirUse::None) {
            std::error_code ec;
            if (command.dataDir == DataDirUse::Existing && !std::filesystem::is_directory(opts.dataDir, ec)) {
                Fail(trf("There is no configuration database in %s; run \"quillo-cli -b DIR init\" first.",
                         opts.dataDir.c_str()));
                return kExitFailure;
            }
            std::string error;
            switch (guard.Acquire(opts.dataDir, error, command.dataDir == DataDirUse::MayCreate)) {
                case TInstanceGuard::Result::Acquired:
                    break;
                case TInstanceGuard::Result::InUse:
                    Fail(error);
                    return kExitInUse;
                case TInstanceGuard::Result::Error:
                    Fail(error);
                    return kExitFailure;
            }
        }
        return command.action(session);
    }
    return kExitUsage;
}
