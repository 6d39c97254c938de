// The network port kinds: RTU frames through a TCP connection (tcp://) and Modbus TCP to a gateway
// (mbtcp://). The scan and the download over the simulator store the same archive as over the
// pseudo-terminal; a fake peer writing raw bytes shows the framing (replies split across segments,
// two replies in one segment, foreign transaction identifiers, exceptions); a connection dropped in
// the middle of a download is made anew and nothing is stored twice.

#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Scenario.h"
#include "SimServer.h"
#include "comm/DevDetect.h"
#include "comm/MBOpThr.h"
#include "comm/ModbusRtu.h"
#include "common/TestFiles.h"
#include "core/Identifiers.h"
#include "model/Bundle.h"
#include "model/TypeCatalog.h"
#include "model/UiLink.h"

namespace quillo {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

constexpr const char* kLoggers = R"({"loggers": [
    {"address": 1, "type": "0x7A", "channels": 4, "decimals": [1, 1, 0, 1],
     "records": [{"start": "2024-03-01 00:00:00", "count": 300, "interval": 60,
                  "base": [200, 180, 50, -40], "step": [1, 1, 0, 2], "wrap": 30}]},
    {"address": 17, "type": "0x50", "channels": 2,
     "records": [{"start": "2024-03-31 23:00:00", "count": 40, "interval": 600,
                  "base": [600, 450], "step": [1, -1]}]},
    {"address": 250, "type": "0x64", "channels": 1}]})";

// The simulator serving the scenario on a port of the kind, in-process.
std::unique_ptr<sim::TSimServer> StartServer(PortKind kind) {
    std::vector<sim::SimLoggerConfig> configs;
    std::string error;
    EXPECT_TRUE(sim::ParseScenario(kLoggers, configs, error)) << error;
    auto server = std::make_unique<sim::TSimServer>(configs);
    const bool ok =
        kind == PortKind::Serial ? server->Open(error) : server->Listen(kind, "127.0.0.1", 0, error);
    EXPECT_TRUE(ok) << error;
    server->Start();
    return server;
}

// A data directory with the scenario's loggers configured, downloading through the
// communication thread from a simulator on a port of the kind.
struct Site {
    explicit Site(PortKind kind) : server(StartServer(kind)) {
        types = TTypeListV4::BuildTypes();
        bundle = std::make_unique<TMainDBParamsV4>(*types, (dir.path().string() + "/"), false);
        EXPECT_NE(bundle->OpenOrCreate(), TMainDBParamsV4::OpenResult::Failed);
        EXPECT_EQ(bundle->LoadAll(), 0);
        bundle->Params().TimeOut = 300;
        bundle->Params().NoRepeats = 0;
        ui.SetAutoDownload(true);
        bundle->Units().AddFromTypeWord(MakeTypeWord(0x7A, 4), 1).SetName("Hall");
        bundle->Units().AddFromTypeWord(MakeTypeWord(0x50, 2), 17).SetName("Boiler");
        bundle->Units().AddFromTypeWord(MakeTypeWord(0x64, 1), 250).SetName("Empty");
    }
    ~Site() { server->Stop(); }

    // One download run to its end; its status code.
    int Download() {
        TMBOpThr thread(*bundle, ui);
        EXPECT_EQ(thread.OpenPort(server->PortName()), 0);
        thread.SetPortSpeed(115200);
        EXPECT_TRUE(thread.StartDownload());
        if (thread.RequestClose() != 0) thread.PortClosed().Wait();
        return thread.Download().StatusCode();
    }

    // Every row of every month file, each column as text, in file and row order.
    std::vector<std::string> Archive() const {
        std::vector<fs::path> files;
        for (const auto& e : fs::directory_iterator((dir.path().string() + "/")))
            if (e.path().extension() == ".mdb" && e.path().filename().string().size() == 11)
                files.push_back(e.path());
        std::sort(files.begin(), files.end());
        std::vector<std::string> rows;
        for (const fs::path& f : files) {
            SQLite::Database db(f.string(), SQLite::OPEN_READONLY);
            SQLite::Statement q(db, "SELECT * FROM Measure ORDER BY IDDev, MeasDate, IDCh");
            while (q.executeStep()) {
                std::string row = f.filename().string();
                for (int c = 0; c < q.getColumnCount(); ++c) {
                    row += '|';
                    row += q.getColumn(c).getString();
                }
                rows.push_back(row);
            }
        }
        return rows;
    }

    testutil::TempDir dir{"nettest-"};
    std::unique_ptr<sim::TSimServer> server;
    std::unique_ptr<TTypeListV4> types;
    std::unique_ptr<TMainDBParamsV4> bundle;
    TRecordingUiLink ui;
};

const char* KindName(PortKind kind) {
    return kind == PortKind::Tcp ? "tcp" : kind == PortKind::ModbusTcp ? "mbtcp" : "pty";
}

TEST(NetPortTest, PortNamesChooseTheTransport) {
    struct Case {
        std::string name;
        bool ok;
        PortKind kind;
        std::string host, service;
    };
    const std::vector<Case> cases = {
        {"/dev/ttyUSB0", true, PortKind::Serial, "", ""},
        {"/dev/serial/by-id/usb-x-if00-port0", true, PortKind::Serial, "", ""},
        {"tcp://192.168.1.20:4001", true, PortKind::Tcp, "192.168.1.20", "4001"},
        {"mbtcp://gateway.local:502", true, PortKind::ModbusTcp, "gateway.local", "502"},
        {"tcp://[fe80::1]:4001", true, PortKind::Tcp, "fe80::1", "4001"},
        {"tcp://host", false, PortKind::Tcp, "", ""},
        {"tcp://:502", false, PortKind::Tcp, "", ""},
        {"mbtcp://host:0", false, PortKind::ModbusTcp, "", ""},
        {"mbtcp://host:65536", false, PortKind::ModbusTcp, "", ""},
        {"tcp://host:50x", false, PortKind::Tcp, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PortAddress a;
        ASSERT_EQ(ParsePortName(c.name, a), c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(a.kind, c.kind);
        EXPECT_EQ(a.host, c.host);
        EXPECT_EQ(a.service, c.service);
    }
    // A malformed network name is refused at opening, not taken for a device path.
    TRtuMaster master;
    EXPECT_EQ(master.Open("tcp://nohost"), 0);
    EXPECT_EQ(master.LastOpenError(), EINVAL);
}

// Opening a network port does not connect (it may run on the GUI thread); reaching it does, and a
// port nobody listens on is opened but not reached.
TEST(NetPortTest, ANetworkPortIsReachedOnlyWhenAServerListens) {
    for (PortKind kind : {PortKind::Tcp, PortKind::ModbusTcp}) {
        SCOPED_TRACE(KindName(kind));
        std::string name;
        {
            const auto server = StartServer(kind);
            name = server->PortName();
            TRtuMaster master;
            ASSERT_EQ(master.Open(name), kMBOpened);
            EXPECT_EQ(server->Connections(), 0u);
            EXPECT_TRUE(master.Reach());
            std::uint16_t word = 0;
            EXPECT_EQ(master.ReadHolding(1, 0, 1, &word), kMBOk);
            server->Stop();
        }
        // The same port with the server gone.
        TRtuMaster master;
        ASSERT_EQ(master.Open(name), kMBOpened);
        EXPECT_FALSE(master.Reach());
        std::uint16_t word = 0;
        EXPECT_EQ(master.ReadHolding(1, 0, 1, &word), kMBIoError);
    }
}

TEST(NetPortTest, ScanAndDownloadStoreTheSameArchiveOverEveryKind) {
    std::vector<std::string> reference;
    for (PortKind kind : {PortKind::Serial, PortKind::Tcp, PortKind::ModbusTcp}) {
        SCOPED_TRACE(KindName(kind));
        Site site(kind);
        // The scan's probes find the loggers and nothing at an empty address.
        {
            TMBMasterRTU master;
            ASSERT_TRUE(master.Open(site.server->PortName()));
            master.SetTimeouts(300);
            master.SetNoRetry(0);
            TDevDetect probe(master, nullptr);
            probe.SetScanTimeout(100);
            std::set<int> found;
            for (int address : {1, 2, 17, 250}) {
                ASSERT_EQ(probe.Detect(static_cast<std::uint8_t>(address), true), 0);
                ASSERT_EQ(probe.Step(), 0);
                if (probe.Result() == kMBOk) found.insert(address);
            }
            EXPECT_EQ(found, (std::set<int>{1, 17, 250}));
        }
        ASSERT_EQ(site.Download(), kDownloadFinished);
        const auto archive = site.Archive();
        ASSERT_EQ(archive.size(), 300u + 40u);
        if (kind == PortKind::Serial)
            reference = archive;
        else
            EXPECT_EQ(archive, reference);
    }
}

TEST(NetPortTest, AConnectionDroppedInADownloadIsMadeAnewAndNothingIsStoredTwice) {
    for (PortKind kind : {PortKind::Tcp, PortKind::ModbusTcp}) {
        SCOPED_TRACE(KindName(kind));
        Site reference(PortKind::Serial);
        ASSERT_EQ(reference.Download(), kDownloadFinished);

        Site site(kind);
        // Well inside the first logger's pages.
        site.server->DropConnectionAt(25);
        // The failed request is asked again, on a new connection, within the same run.
        EXPECT_EQ(site.Download(), kDownloadFinished);
        EXPECT_GE(site.server->Connections(), 2u);
        EXPECT_EQ(site.Archive(), reference.Archive());
        EXPECT_EQ(site.server->State(1)->lastDownloaded, reference.server->State(1)->lastDownloaded);
    }
}

// A peer on a loopback TCP port that answers each request with the byte chunks a script makes of
// it, each chunk a write of its own and later ones after a pause longer than the serial line's
// inter-character time-out.
class FakePeer {
public:
    using Script = std::function<std::vector<Bytes>(const Bytes& request)>;
    explicit FakePeer(std::vector<Script> scripts) : scripts_(std::move(scripts)) {
        listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        EXPECT_EQ(listen(listen_, 1), 0);
        socklen_t len = sizeof a;
        getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { Run(); });
    }
    ~FakePeer() {
        shutdown(listen_, SHUT_RDWR);
        thread_.join();
        close(listen_);
    }
    std::string Name(const char* scheme) const {
        return std::string(scheme) + "127.0.0.1:" + std::to_string(port_);
    }

private:
    void Run() {
        const int fd = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        for (const Script& script : scripts_) {
            Bytes request(256);
            const ssize_t n = read(fd, request.data(), request.size());
            if (n <= 0) break;
            request.resize(static_cast<std::size_t>(n));
            bool first = true;
            for (const Bytes& chunk : script(request)) {
                if (!first) std::this_thread::sleep_for(std::chrono::milliseconds(120));
                first = false;
                [[maybe_unused]] const ssize_t w = write(fd, chunk.data(), chunk.size());
            }
        }
        // Holds the connection until the master is done with it.
        Bytes rest(256);
        while (read(fd, rest.data(), rest.size()) > 0) {
        }
        close(fd);
    }

    std::vector<Script> scripts_;
    int listen_ = -1;
    int port_ = 0;
    std::thread thread_;
};

// The RTU reply to a read of holding registers with these values.
Bytes RtuReadReply(std::uint8_t slave, const std::vector<std::uint16_t>& words) {
    Bytes f{slave, 0x03, static_cast<std::uint8_t>(2 * words.size())};
    for (std::uint16_t w : words) {
        f.push_back(static_cast<std::uint8_t>(w >> 8));
        f.push_back(static_cast<std::uint8_t>(w & 0xFF));
    }
    AppendRtuCrc(f);
    return f;
}

std::uint16_t TransactionOf(const Bytes& mbap) {
    return static_cast<std::uint16_t>((mbap[0] << 8) | mbap[1]);
}

Bytes Concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(NetPortTest, RtuFramesOverTcpAreToldApartByTheirLength) {
    const Bytes first = RtuReadReply(5, {0x1111, 0x2222});
    const Bytes second = RtuReadReply(5, {0x3333, 0x4444});
    FakePeer peer({
        // A reply split across three segments, with pauses a serial line would take for its end.
        [&](const Bytes&) {
            return std::vector<Bytes>{
                {first.begin(), first.begin() + 2}, {first[2], first[3]}, {first.begin() + 4, first.end()}};
        },
        // Two replies in one segment: the second is not asked for and must not pass for the next.
        [&](const Bytes&) { return std::vector<Bytes>{Concat(first, second)}; },
        [&](const Bytes&) { return std::vector<Bytes>{second}; },
    });
    TRtuMaster master;
    ASSERT_EQ(master.Open(peer.Name("tcp://")), kMBOpened);
    master.SetTimeout(1000);
    master.SetRetries(0);
    std::uint16_t words[2] = {};
    ASSERT_EQ(master.ReadHolding(5, 0, 2, words), kMBOk);
    EXPECT_EQ(words[0], 0x1111);
    EXPECT_EQ(words[1], 0x2222);
    ASSERT_EQ(master.ReadHolding(5, 0, 2, words), kMBOk);
    EXPECT_EQ(words[0], 0x1111);
    ASSERT_EQ(master.ReadHolding(5, 0, 2, words), kMBOk);
    EXPECT_EQ(words[0], 0x3333);
    EXPECT_EQ(words[1], 0x4444);
}

TEST(NetPortTest, AGatewayReplyCountsOnlyWithTheRequestsTransactionAndItsExceptionsAreNoAnswer) {
    const Bytes right = RtuReadReply(7, {0x0102});
    const Bytes wrong = RtuReadReply(7, {0x0BAD});
    const auto exception = [](std::uint8_t code) {
        Bytes f{7, 0x83, code};
        AppendRtuCrc(f);
        return f;
    };
    FakePeer peer({
        // An old answer first, then the right one in the same segment.
        [&](const Bytes& r) {
            return std::vector<Bytes>{
                Concat(RtuToMbap(wrong, TransactionOf(r) - 1), RtuToMbap(right, TransactionOf(r)))};
        },
        // Only a foreign answer: no answer at all.
        [&](const Bytes& r) { return std::vector<Bytes>{RtuToMbap(right, TransactionOf(r) + 1)}; },
        // The logger's own exception is its answer; the gateway's "target did not respond" is none.
        [&](const Bytes& r) { return std::vector<Bytes>{RtuToMbap(exception(0x02), TransactionOf(r))}; },
        [&](const Bytes& r) { return std::vector<Bytes>{RtuToMbap(exception(0x0B), TransactionOf(r))}; },
        // The request itself carries the unit and the registers.
        [&](const Bytes& r) {
            EXPECT_EQ(r, (Bytes{r[0], r[1], 0, 0, 0, 6, 7, 0x03, 0x00, 0x10, 0x00, 0x01}));
            return std::vector<Bytes>{RtuToMbap(right, TransactionOf(r))};
        },
        // Late answers received in the wait for the next request are signs of their sender for the
        // bus scan; the gateway's late "nobody answered" is none.
        [&](const Bytes&) { return std::vector<Bytes>{}; },
        [&](const Bytes& r) {
            return std::vector<Bytes>{
                Concat(RtuToMbap(exception(0x0B), TransactionOf(r) - 1), RtuToMbap(right, TransactionOf(r)))};
        },
        [&](const Bytes&) { return std::vector<Bytes>{}; },
        [&](const Bytes& r) {
            return std::vector<Bytes>{
                Concat(RtuToMbap(wrong, TransactionOf(r) - 1), RtuToMbap(right, TransactionOf(r)))};
        },
        [&](const Bytes& r) { return std::vector<Bytes>{RtuToMbap(right, TransactionOf(r) + 1)}; },
        [&](const Bytes& r) { return std::vector<Bytes>{RtuToMbap(right, TransactionOf(r))}; },
    });
    TRtuMaster master;
    ASSERT_EQ(master.Open(peer.Name("mbtcp://")), kMBOpened);
    master.SetTimeout(300);
    master.SetRetries(0);
    std::uint16_t word = 0;
    ASSERT_EQ(master.ReadHolding(7, 0x10, 1, &word), kMBOk);
    EXPECT_EQ(word, 0x0102);
    EXPECT_EQ(master.ReadHolding(7, 0x10, 1, &word), kMBNoReply);
    EXPECT_EQ(master.ReadHolding(7, 0x10, 1, &word), kMBException);
    EXPECT_EQ(master.ReadHolding(7, 0x10, 1, &word), kMBNoReply);
    word = 0;
    ASSERT_EQ(master.ReadHolding(7, 0x10, 1, &word), kMBOk);
    EXPECT_EQ(word, 0x0102);

    master.TakeLateSigns();
    EXPECT_EQ(master.ReadHolding(7, 0x10, 1, &word), kMBNoReply);
    EXPECT_EQ(master.ReadHolding(7, 0x10, 1, &word), kMBOk);
    EXPECT_TRUE(master.TakeLateSigns().empty());
    EXPECT_EQ(master.ReadHolding(7, 0x10, 1, &word), kMBNoReply);
    EXPECT_EQ(master.ReadHolding(7, 0x10, 1, &word), kMBOk);
    EXPECT_EQ(master.TakeLateSigns(), (Bytes{7}));
    // An answer with another transaction identifier is a sign too, and is no answer.
    EXPECT_EQ(master.ReadHolding(7, 0x10, 1, &word), kMBNoReply);
    EXPECT_EQ(master.TakeLateSigns(), (Bytes{7}));
    EXPECT_EQ(master.ReadHolding(7, 0x10, 1, &word), kMBOk);
}

}  // namespace
}  // namespace quillo
