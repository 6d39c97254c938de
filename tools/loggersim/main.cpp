// quillo-loggersim: loggers from a scenario file answering on a pseudo-terminal (or a TCP port,
// as a serial device server or a Modbus TCP gateway would), for tests and for trying the system
// without hardware. Runs until SIGTERM or SIGINT.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Scenario.h"
#include "SimServer.h"
#include "core/LoggerTime.h"

namespace {

// Set only while Serve runs, so the signal handler reaches the server only during that time.
quillo::sim::TSimServer* g_server = nullptr;

// It only calls Stop, which only writes one byte to a pipe, so it is fit to run in a signal
// handler.
extern "C" void OnSignal(int) {
    if (g_server) g_server->Stop();
}

int Usage() {
    std::fprintf(
        stderr,
        "usage: quillo-loggersim [--link PATH | --tcp PORT | --mbtcp PORT [--bind ADDR]] SCENARIO.json\n"
        "  Serves the loggers of the scenario on a new pseudo-terminal and prints its path.\n"
        "  --link PATH   also make PATH a symbolic link to it (removed on exit)\n"
        "  --tcp PORT    serve RTU frames on TCP port PORT instead, as a serial device server\n"
        "                (0: any free port); prints the port name tcp://ADDR:PORT\n"
        "  --mbtcp PORT  serve Modbus TCP on PORT instead, as a gateway; prints mbtcp://ADDR:PORT\n"
        "  --bind ADDR   the address to listen on (default 127.0.0.1)\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string scenario, link, bind = "127.0.0.1";
    quillo::PortKind kind = quillo::PortKind::Serial;
    // port stays -1 unless --tcp or --mbtcp is given; this marks network mode and refuses a second
    // port option.
    int port = -1;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--link" && i + 1 < argc) {
            link = argv[++i];
        } else if ((a == "--tcp" || a == "--mbtcp") && i + 1 < argc && port < 0) {
            kind = a == "--tcp" ? quillo::PortKind::Tcp : quillo::PortKind::ModbusTcp;
            char* end = nullptr;
            const long n = std::strtol(argv[++i], &end, 10);
            // The port must be a whole decimal number from 0 to 65535: "12x", "" or "70000" print
            // the usage and exit with status 2.
            if (end == argv[i] || *end != '\0' || n < 0 || n > 65535) return Usage();
            port = static_cast<int>(n);
        } else if (a == "--bind" && i + 1 < argc) {
            bind = argv[++i];
        } else if (a == "-h" || a == "--help") {
            Usage();
            return 0;
        } else if (!a.empty() && a[0] != '-' && scenario.empty()) {
            // The first argument that is not an option is the scenario; a second one, or an
            // unknown option, is a usage error.
            scenario = a;
        } else {
            return Usage();
        }
    }
    // --link applies only to a pseudo-terminal, so combining it with a network port is refused.
    if (scenario.empty() || (port >= 0 && !link.empty())) return Usage();

    std::vector<quillo::sim::SimLoggerConfig> loggers;
    std::string error;
    if (!quillo::sim::LoadScenarioFile(scenario, loggers, error)) {
        std::fprintf(stderr, "quillo-loggersim: %s\n", error.c_str());
        return 1;
    }
    quillo::sim::TSimServer server(loggers);
    // Listen and Open are alternatives; the link is made only once a pseudo-terminal is open.
    const bool opened = port >= 0 ? server.Listen(kind, bind, port, error) : server.Open(error);
    if (!opened || (!link.empty() && !server.MakeLink(link, error))) {
        std::fprintf(stderr, "quillo-loggersim: %s\n", error.c_str());
        return 1;
    }
    // Printed before the confirmation goes out, so a reader of this output knows the time
    // reached the logger no later than the master learned it did.
    server.SetLastTimeObserver([](std::uint8_t address, std::uint32_t t) {
        const std::string text = quillo::DateTimeToText(quillo::LoggerTimeToDateTime(t));
        // Each confirmed time write prints one line: the address, the raw logger time and its text
        // form.
        std::printf("lastDownloaded %u %u %s\n", static_cast<unsigned>(address), static_cast<unsigned>(t),
                    text.c_str());
        // Flushed at once so that a process reading this output through a pipe sees each line
        // without waiting for a buffer to fill.
        std::fflush(stdout);
    });

    g_server = &server;
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    // With SIGPIPE ignored, a write to a connection the master has closed returns an error instead
    // of ending the process.
    std::signal(SIGPIPE, SIG_IGN);

    // The port name is printed and flushed before serving, so a reader can wait for it and then
    // connect.
    std::printf("%s\n", server.PortName().c_str());
    std::fflush(stdout);
    server.Serve();
    // Cleared before server is destroyed, so a late signal cannot reach the destroyed object.
    g_server = nullptr;
    return 0;
}
