/*
 * Parses the desktop program's command line into option fields, checking each value, and builds
 * the fixed help text once, copying it into each parser.
 */
#include "CmdParms.h"

#include <algorithm>
#include <array>

#include "core/Numbers.h"
#include "core/Paths.h"

namespace quillo {

const std::string& CmdHelpText() {
    // The lambda builds the text on the first call; the static makes every later call return that
    // same string.
    static const std::string text = [] {
        static constexpr std::array<const char*, 9> kLines = {
            "Parametry:",
            " -B [BaudRate] - pr\u0119dko\u015B\u0107 transmisji {9600}",
            "       BaudRate: 110,300,1200,2400,4800,9600,19200,38400,57600,115200",
            " -b [BasesDir] - katalog baz danych {.\\bases\\}",
            " -V - tryb podgladu (aplikacja nie robi pomiar\u00F3w) {False}",
            " -R [1..10] - liczba powt\u00F3rze\u0144 zapyta\u0144 ModBus {2}",
            " -m - dodatkowe komunikaty",
            " -HSL - HiSpeedLog: zdj\u0119cie dolnego limitu na interwa\u0142 rejestracji pomiar\u00F3w "
            "{False}",
            " -BMT - BreakMinTimeout: zdj\u0119cie dolnego limitu Modbus Timeout (150ms) {False}",
        };
        std::string joined;
        for (std::size_t i = 0; i < kLines.size(); ++i) {
            // The separator goes only between lines, so the text ends without one.
            if (i) joined += "\n\r";
            joined += kLines[i];
        }
        return joined;
    }();
    return text;
}

TcmdParms::TcmdParms(std::vector<std::string> args, std::string cwd)
    : HelpText(CmdHelpText()), args_(std::move(args)), cwd_(std::move(cwd)) {}

TcmdParms TcmdParms::FromArgv(int argc, const char* const* argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    return TcmdParms(std::move(args));
}

int TcmdParms::Parse() {
    // Defaults are restored on each call, but ViewMode is not reset, so a true from an earlier
    // parse stays.
    BaudRate = 9600;
    Repetitions = 2;
    DataDir = kDefaultDataDir;
    ExtraMessages = false;
    HiSpeedLog = false;
    NoMinTimeout = false;
    ReservedCount = 20;

    static constexpr std::array<std::int32_t, 10> kBaudRates = {110,  300,   1200,  2400,  4800,
                                                                9600, 19200, 38400, 57600, 115200};
    const std::size_t count = args_.size();
    // The value after option i, or an empty string when option i is the last argument.
    auto next = [&](std::size_t i) { return i + 1 < count ? args_[i + 1] : std::string(); };

    for (std::size_t i = 0; i < count; ++i) {
        const std::string& a = args_[i];
        if (a == "-B") {
            if (!ParseInt32(next(i), BaudRate)) return -1;
            if (std::find(kBaudRates.begin(), kBaudRates.end(), BaudRate) == kBaudRates.end()) {
                // A well-formed but unlisted rate, say 1000, is refused and leaves BaudRate 0.
                BaudRate = 0;
                return -1;
            }
            ++i;
        } else if (a == "-b") {
            // A trailing -b with no directory is accepted and keeps the directory set so far.
            if (i + 1 < count) {
                DataDir = NormaliseDirectory(args_[i + 1], cwd_.empty() ? CurrentDirectory() : cwd_);
                ++i;
            }
        } else if (a == "-V") {
            ViewMode = true;
        } else if (a == "-R") {
            // Limits are inclusive: -R 10 passes, -R 11 fails.
            if (!ParseInt32(next(i), Repetitions) || Repetitions < 1 || Repetitions > 10) return -1;
            ++i;
        } else if (a == "-m") {
            ExtraMessages = true;
        } else if (a == "-HSL") {
            HiSpeedLog = true;
        } else if (a == "-r") {
            // -r is not in the help text; it takes 1 to 300.
            if (!ParseInt32(next(i), ReservedCount) || ReservedCount < 1 || ReservedCount > 300) return -1;
            ++i;
        } else if (a == "-BMT") {
            NoMinTimeout = true;
        } else {
            // Any unknown argument, including a bare value, refuses the whole line.
            return -1;
        }
    }
    return 0;
}

}  // namespace quillo
