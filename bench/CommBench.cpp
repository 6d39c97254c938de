// RS-485 download benchmark: 20,000 records of one simulated logger over a pseudo-terminal,
// downloaded by the communication thread into month files. Figures: Modbus transactions per
// memory page (the protocol needs three once the configuration block is cached: two page reads
// and one next-page command), our time per transaction against a bare libmodbus master loop
// reading the same 34-register blocks from the same simulator in the same run, and records per
// second from the start command to the last committed row. The same download over the network port
// kinds on loopback (RTU frames through TCP, Modbus TCP) against a simulator of their own gives
// tcp_tx_ratio and mbtcp_tx_ratio (time per transaction over the pseudo-terminal's); tx_per_page
// is the largest of the three kinds'.

#include <modbus.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "BenchCommon.h"
#include "BenchSim.h"
#include "comm/LoggerProtocol.h"
#include "comm/MBOpThr.h"
#include "model/Bundle.h"
#include "model/TypeCatalog.h"
#include "model/UiLink.h"

namespace {

using namespace quillo;
using namespace quillo::bench;

constexpr int kRecords = 20000;
constexpr int kAddress = 10;  // libmodbus reaches only addresses up to 247
constexpr int kBareTransactions = 5000;

struct Ours {
    double seconds = 0;
    std::uint64_t transactions = 0;
    int pages = 0;
};

Ours DownloadOnce(const std::string& port, const std::filesystem::path& dir, sim::TSimServer& server) {
    auto types = TTypeListV4::BuildTypes();
    TMainDBParamsV4 bundle(*types, dir.string() + "/", false);
    Check(bundle.OpenOrCreate() != TMainDBParamsV4::OpenResult::Failed, "cannot create main.mdb");
    Check(bundle.LoadAll() == 0, "cannot load main.mdb");
    bundle.Params().TimeOut = 500;
    bundle.Params().NoRepeats = 2;
    bundle.Params().BaudRate = 115200;
    bundle.Units().AddFromTypeWord(0x7A + 256 * 4, kAddress).SetName("Bench");
    TRecordingUiLink ui;
    ui.SetAutoDownload(true);

    Ours o;
    const auto pagesBefore = server.State(kAddress)->nextPageCommands;
    Clock::time_point t0, t1;
    {
        TMBOpThr thread(bundle, ui);
        Check(thread.OpenPort(port) == 0, "cannot open " + port);
        const std::uint64_t tx0 = thread.Master().Handle()->Transactions();
        t0 = Clock::now();
        thread.StartDownload();
        thread.RequestClose();
        thread.PortClosed().Wait();
        // Every record committed: the writer ends once it has stored what was queued.
        o.transactions = thread.Master().Handle()->Transactions() - tx0;
        Check(thread.Download().StatusCode() == kDownloadFinished, "the download did not finish cleanly");
    }
    t1 = Clock::now();
    o.seconds = Seconds(t0, t1);
    // The last next-page command finds the empty page that ends the memory.
    o.pages = static_cast<int>(server.State(kAddress)->nextPageCommands - pagesBefore) - 1;
    return o;
}

double BareLibmodbus(const std::string& port) {
    modbus_t* ctx = modbus_new_rtu(port.c_str(), 115200, 'N', 8, 1);
    Check(ctx != nullptr, "modbus_new_rtu failed");
    Check(modbus_set_slave(ctx, kAddress) == 0, "modbus_set_slave failed");
    modbus_set_response_timeout(ctx, 0, 500000);
    Check(modbus_connect(ctx) == 0, "modbus_connect failed");
    std::vector<std::uint16_t> regs(ztr40::kPageRequest);
    const auto t0 = Clock::now();
    for (int i = 0; i < kBareTransactions; ++i) {
        const int first = i % 2 == 0 ? ztr40::kRegPage : ztr40::kRegPage + ztr40::kPageRequest;
        Check(modbus_read_registers(ctx, first, ztr40::kPageRequest, regs.data()) == ztr40::kPageRequest,
              "libmodbus read failed");
    }
    const double s = Seconds(t0, Clock::now());
    modbus_close(ctx);
    modbus_free(ctx);
    return s / kBareTransactions;
}

// The simulator of the scenario on a loopback TCP port of the kind.
std::unique_ptr<sim::TSimServer> StartNetworkSimulator(const std::string& scenarioJson, PortKind kind) {
    std::vector<sim::SimLoggerConfig> loggerConfigs;
    std::string error;
    Check(sim::ParseScenario(scenarioJson, loggerConfigs, error), error);
    auto server = std::make_unique<sim::TSimServer>(loggerConfigs);
    Check(server->Listen(kind, "127.0.0.1", 0, error), error);
    server->Start();
    return server;
}

}  // namespace

int main() {
    try {
        char scenario[512];
        std::snprintf(scenario, sizeof scenario,
                      R"({"loggers": [{"address": %d, "channels": 4, "decimals": [1, 1, 0, 2],
                         "records": [{"start": "2024-01-01 00:00:00", "count": %d, "interval": 60,
                                      "base": [200, 180, 50, -40], "step": [1, 1, 0, 2], "wrap": 30}]}]})",
                      kAddress, kRecords);
        const auto server = StartSimulator(scenario);
        ScratchDir scratch;

        const Ours ours = DownloadOnce(server->SlavePath(), scratch.Fresh("download"), *server);
        const double oursPerTx = ours.seconds / static_cast<double>(ours.transactions);
        const double barePerTx = BareLibmodbus(server->SlavePath());
        server->Stop();

        Ours net[2];
        const PortKind kinds[2] = {PortKind::Tcp, PortKind::ModbusTcp};
        for (int k = 0; k < 2; ++k) {
            const auto netServer = StartNetworkSimulator(scenario, kinds[k]);
            net[k] = DownloadOnce(netServer->PortName(), scratch.Fresh(k == 0 ? "tcp" : "mbtcp"), *netServer);
            netServer->Stop();
        }
        const auto perTx = [](const Ours& o) { return o.seconds / static_cast<double>(o.transactions); };
        const auto pagesTx = [](const Ours& o) { return static_cast<double>(o.transactions) / o.pages; };

        const double txPerPage = std::max({pagesTx(ours), pagesTx(net[0]), pagesTx(net[1])});
        std::printf("records                  %d\n", kRecords);
        std::printf("pages                    %d\n", ours.pages);
        std::printf("transactions (ours)      %llu\n", static_cast<unsigned long long>(ours.transactions));
        std::printf("download to committed    %.3f s\n", ours.seconds);
        std::printf("time per transaction     ours %.1f us, bare libmodbus %.1f us\n", oursPerTx * 1e6,
                    barePerTx * 1e6);
        std::printf("over tcp:// (loopback)   %.1f us per transaction, %.3f per page\n", perTx(net[0]) * 1e6,
                    pagesTx(net[0]));
        std::printf("over mbtcp:// (loopback) %.1f us per transaction, %.3f per page\n", perTx(net[1]) * 1e6,
                    pagesTx(net[1]));
        std::printf(
            "RESULT tx_per_page=%.3f tx_time_ratio=%.3f records_per_s=%.0f tcp_tx_ratio=%.3f "
            "mbtcp_tx_ratio=%.3f\n",
            txPerPage, oursPerTx / barePerTx, kRecords / ours.seconds, perTx(net[0]) / oursPerTx,
            perTx(net[1]) / oursPerTx);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "comm bench: %s\n", e.what());
        return 1;
    }
}
