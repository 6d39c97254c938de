#pragma once

// The desktop program's command line. Only -b (data directory) and -BMT (no lower limit of the
// Modbus reply time-out) change behaviour; the other options are validated so that a malformed
// command line is refused.

#include <cstdint>
#include <string>
#include <vector>

namespace quillo {

inline constexpr const char* kDefaultDataDir = "./bases/";

class TcmdParms {
public:
    // args: the arguments after the program name; cwd: the directory a relative -b is taken
    // against (the process's current directory when empty).
    explicit TcmdParms(std::vector<std::string> args = {}, std::string cwd = {});
    static TcmdParms FromArgv(int argc, const char* const* argv);

    // 0 when the whole command line is valid, -1 at the first error; fields set before the error
    // keep their values.
    int Parse();

    std::int32_t BaudRate = 9600;
    bool ViewMode = false;
    std::int32_t Repetitions = 2;
    std::string DataDir = kDefaultDataDir;
    bool ExtraMessages = false;
    bool HiSpeedLog = false;
    bool NoMinTimeout = false;
    std::int32_t ReservedCount = 20;
    std::string HelpText;

private:
    std::vector<std::string> args_;
    std::string cwd_;
};

// The fixed help text shown with a refused command line (lines separated by LF CR).
const std::string& CmdHelpText();

}  // namespace quillo
