// quillo-cli: the command-line front end over the same core as the desktop program, for
// scripts, cron jobs and end-to-end tests without a display.

#include <CLI/CLI.hpp>

#include <cstdio>
#include <iostream>
#include <string>

#include "app/CmdParms.h"
#include "core/Paths.h"
#include "core/Tr.h"
#include "model/TypeCatalog.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

struct GlobalOptions {
    std::string dataDir = quillo::kDefaultDataDir;
    std::string port;
    int baud = 0;
    int timeoutMs = 0;
    int retries = 0;
};

int RunTypes() {
    const auto types = quillo::TTypeListV4::BuildTypes();
    for (const auto& type : types->Types()) {
        std::string units;
        for (const auto& reg : type->MeasRegisters()) {
            if (!units.empty()) units += ", ";
            units += reg->Unit;
        }
        std::printf("%d\t0x%04X\t%s\t%s\n", type->ID(), static_cast<unsigned>(type->TypeWord()),
                    type->Name().c_str(), units.c_str());
    }
    return std::fflush(stdout) == 0 ? kExitOk : kExitFailure;
}

}  // namespace

int main(int argc, char** argv) {
    quillo::InitTranslations(quillo::ReadLanguageSetting());

    GlobalOptions opts;
    CLI::App app{quillo::tr("Quillo Soft command-line tool: loggers, data files, archive and reports."),
                 "quillo-cli"};
    app.require_subcommand(1);
    app.set_help_flag("-h,--help", quillo::tr("Print this help message and exit"));
    app.add_option("-b", opts.dataDir, quillo::tr("Data directory (where main.mdb lives)"))
        ->default_str(quillo::kDefaultDataDir);
    app.add_option("--port", opts.port, quillo::tr("Serial device for this run, e.g. /dev/ttyUSB0"));
    app.add_option("--baud", opts.baud, quillo::tr("Baud rate for this run"));
    app.add_option("--timeout", opts.timeoutMs,
                   quillo::tr("Modbus reply time-out in milliseconds for this run"));
    app.add_option("--retries", opts.retries,
                   quillo::tr("Repetitions of an unanswered request for this run"));

    auto* types = app.add_subcommand("types", quillo::tr("List the device type catalog"));

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        app.exit(e);
        return kExitUsage;
    }

    opts.dataDir = quillo::NormaliseDirectory(opts.dataDir, quillo::CurrentDirectory());

    if (types->parsed()) return RunTypes();
    return kExitUsage;
}
