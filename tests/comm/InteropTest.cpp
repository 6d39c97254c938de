// Our RTU framing against Modbus implementations we did not write: pymodbus as a slave (over a
// socat pseudo-terminal pair), libmodbus as master reading the simulator and as a slave read by
// our master; the same over Modbus TCP (libmodbus as client of the simulator program's gateway, and
// as the server our master reads through mbtcp://); and the simulator program itself as the tests
// and the demo run it.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <modbus.h>
#include <netinet/in.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "SimLine.h"
#include "comm/LoggerProtocol.h"
#include "comm/Tztr40.h"
#include "core/Crc16.h"
#include "core/Identifiers.h"

namespace quillo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A child process, ended with SIGTERM (then waited for) when the object goes.
class Child {
public:
    // stdoutPipe: the child's standard output can be read with ReadLine.
    Child(std::vector<std::string> argv, bool stdoutPipe = false) {
        int fds[2] = {-1, -1};
        if (stdoutPipe && pipe(fds) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            if (stdoutPipe) {
                dup2(fds[1], STDOUT_FILENO);
                close(fds[0]);
                close(fds[1]);
            }
            std::vector<char*> args;
            for (auto& a : argv) args.push_back(a.data());
            args.push_back(nullptr);
            execv(args[0], args.data());
            _exit(127);
        }
        if (stdoutPipe) {
            close(fds[1]);
            out_ = fdopen(fds[0], "r");
        }
    }
    ~Child() {
        Terminate();
        if (out_) fclose(out_);
    }
    bool Running() const { return pid_ > 0 && !waited_; }
    // Exit status after SIGTERM, or -1.
    int Terminate() {
        if (pid_ <= 0 || waited_) return status_;
        kill(pid_, SIGTERM);
        return Wait();
    }
    int Wait() {
        int st = 0;
        if (waitpid(pid_, &st, 0) == pid_) {
            waited_ = true;
            status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        }
        return status_;
    }
    std::string ReadLine() {
        char buf[512];
        if (!out_ || !fgets(buf, sizeof buf, out_)) return {};
        std::string s = buf;
        if (!s.empty() && s.back() == '\n') s.pop_back();
        return s;
    }

private:
    pid_t pid_ = -1;
    bool waited_ = false;
    int status_ = -1;
    FILE* out_ = nullptr;
};

fs::path TestDir(const char* what) {
    const fs::path dir =
        fs::temp_directory_path() / (std::string("quillo-comm-") + what + "-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

// Waits for something another process makes (a link, a listening port); bounded.
template <typename F>
bool WaitUntil(F ready, std::chrono::milliseconds limit = 10s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!ready()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// Two characters per register, first in the high byte.
void PutText(std::ofstream& out, int first, const std::string& bytes, int regs) {
    for (int i = 0; i < regs; ++i) {
        const auto b = [&](std::size_t j) {
            return j < bytes.size() ? static_cast<unsigned char>(bytes[j]) : 0;
        };
        out << ", \"" << first + i << "\": " << ((b(2 * i) << 8) | b(2 * i + 1));
    }
}

TEST(Interop, OurMasterReadsAndWritesPymodbus) {
    const fs::path dir = TestDir("pymodbus");
    const std::string ours = (dir / "master").string(), theirs = (dir / "slave").string();
    Child socat({"/usr/bin/socat", "pty,raw,echo=0,link=" + ours, "pty,raw,echo=0,link=" + theirs});
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(ours) && fs::exists(theirs); }))
        << "socat made no pty pair";

    // A logger's register image at 1 and a second one above 247.
    const std::string image = (dir / "image.json").string();
    {
        std::ofstream out(image);
        out << "{\"1\": {\"33\": 122, \"40\": 122, \"42\": 18, \"43\": 2748, \"44\": 4, \"1\": 215, \"2\": "
               "65535, \"9\": 257";
        PutText(out, ztr40::RegName(0), "Abcdefghij", 5);
        PutText(out, ztr40::RegUnit(0), "`C", 2);
        PutText(out, ztr40::RegName(1),
                "\xA3\xF3"
                "d\x9F",
                5);
        out << "}, \"250\": {\"33\": 80, \"44\": 1}}";
    }
    Child slave({"/usr/bin/python3", QUILLO_PYMODBUS_SLAVE, theirs, image});

    TMBMasterRTU master;
    ASSERT_TRUE(master.Open(ours));
    master.SetTimeouts(200);
    master.SetNoRetry(0);
    std::uint16_t type = 0;
    // The interpreter needs a moment to start serving.
    ASSERT_TRUE(
        WaitUntil([&] { return master.ReadHoldingRegisters(1, ztr40::kRegType, 1, &type) == kMBOk; }, 20s));
    EXPECT_EQ(type, 0x7A);

    std::uint16_t ident[6] = {}, cur[9] = {}, name[5] = {}, unit[2] = {};
    ASSERT_EQ(master.ReadHoldingRegisters(1, ztr40::kRegIdent, 6, ident), kMBOk);
    EXPECT_EQ(MakeSerialNumber(ident[2], ident[3]), 0x00120ABCu);
    EXPECT_EQ(ident[4], 4);
    ASSERT_EQ(master.ReadHoldingRegisters(1, ztr40::kRegCurrent, 9, cur), kMBOk);
    EXPECT_EQ(static_cast<std::int16_t>(cur[1]), -1);
    EXPECT_EQ(ztr40::FlagStatus(cur[8], 0), 192);
    ASSERT_EQ(master.ReadHoldingRegisters(1, ztr40::RegName(0), 5, name), kMBOk);
    EXPECT_EQ(ztr40::DecodeName(name), "Abcdefghi");
    ASSERT_EQ(master.ReadHoldingRegisters(1, ztr40::RegUnit(0), 2, unit), kMBOk);
    EXPECT_EQ(ztr40::DecodeUnit(unit), "°C");
    ASSERT_EQ(master.ReadHoldingRegisters(1, ztr40::RegName(1), 5, name), kMBOk);
    EXPECT_EQ(ztr40::DecodeName(name), "Łódź");
    // The longest read the protocol makes.
    std::uint16_t page[34] = {};
    EXPECT_EQ(master.ReadHoldingRegisters(1, ztr40::kRegPage, 34, page), kMBOk);

    // Writes as the download makes them, read back.
    const TMBHandle h = master.Handle();
    EXPECT_EQ(WriteWaitSingleRegister(h, 1, ztr40::kRegCommand, ztr40::kCmdStartAuto), kMBOk);
    const std::uint16_t last[2] = {0x1234, 0xABCD};
    EXPECT_EQ(WriteWaitMultiRegisters(h, 1, ztr40::kRegLastTime, 2, last), kMBOk);
    std::uint16_t back[2] = {};
    ASSERT_EQ(master.ReadHoldingRegisters(1, ztr40::kRegLastTime, 2, back), kMBOk);
    EXPECT_EQ(back[0], 0x1234);
    EXPECT_EQ(back[1], 0xABCD);
    ASSERT_EQ(master.ReadHoldingRegisters(1, ztr40::kRegCommand, 1, back), kMBOk);
    EXPECT_EQ(back[0], 0x8000);

    // Above 247, and an address nobody serves.
    ASSERT_EQ(master.ReadHoldingRegisters(250, ztr40::kRegType, 1, &type), kMBOk);
    EXPECT_EQ(type, 0x50);
    EXPECT_EQ(master.ReadHoldingRegisters(2, ztr40::kRegType, 1, &type), kMBNoReply);
    // Outside its image: an exception reply, which is an answer.
    EXPECT_EQ(master.ReadHoldingRegisters(1, 5000, 1, &type), kMBException);
    master.Close();
    slave.Terminate();
    socat.Terminate();
    fs::remove_all(dir);
}

TEST(Interop, LibmodbusMasterReadsTheSimulator) {
    test::SimLine line;
    line.Start(R"({"loggers": [{"address": 247, "type": "0x58", "serial": "0x00AB0CDE", "channels": 2,
        "names": ["Boiler"], "units": ["`C"], "decimals": [1, 0], "current": [601, -3], "flags": 2,
        "records": [{"start": 1000, "count": 12, "interval": 60, "base": [600, 5], "step": [1, 0]}]},
        {"address": 3, "type": "0x50", "channels": 1}]})");
    modbus_t* ctx = modbus_new_rtu(line.server->SlavePath().c_str(), 115200, 'N', 8, 1);
    ASSERT_NE(ctx, nullptr);
    ASSERT_EQ(modbus_connect(ctx), 0) << modbus_strerror(errno);
    modbus_set_response_timeout(ctx, 1, 0);
    ASSERT_EQ(modbus_set_slave(ctx, 247), 0);

    std::uint16_t regs[68] = {};
    ASSERT_EQ(modbus_read_registers(ctx, ztr40::kRegType, 1, regs), 1) << modbus_strerror(errno);
    EXPECT_EQ(regs[0], 0x58);
    ASSERT_EQ(modbus_read_registers(ctx, ztr40::kRegIdent, 6, regs), 6);
    EXPECT_EQ(MakeSerialNumber(regs[2], regs[3]), 0x00AB0CDEu);
    EXPECT_EQ(regs[4], 2);
    ASSERT_EQ(modbus_read_registers(ctx, ztr40::RegName(0), 5, regs), 5);
    EXPECT_EQ(ztr40::DecodeName(regs), "Boiler");
    ASSERT_EQ(modbus_read_registers(ctx, ztr40::RegUnit(0), 2, regs), 2);
    EXPECT_EQ(ztr40::DecodeUnit(regs), "°C");
    ASSERT_EQ(modbus_read_registers(ctx, ztr40::kRegCurrent, 9, regs), 9);
    EXPECT_EQ(regs[0], 601);
    EXPECT_EQ(static_cast<std::int16_t>(regs[1]), -3);
    EXPECT_EQ(ztr40::FlagStatus(regs[8], 1), 64);

    // A download by hand: start, next page, both halves, then the last time back.
    ASSERT_EQ(modbus_write_register(ctx, ztr40::kRegCommand, ztr40::kCmdStartAuto), 1);
    ASSERT_EQ(modbus_read_registers(ctx, ztr40::kRegRemaining, 1, regs), 1);
    EXPECT_EQ(regs[0], 12);
    ASSERT_EQ(modbus_write_register(ctx, ztr40::kRegCommand, ztr40::kCmdNextPage), 1);
    ASSERT_EQ(modbus_read_registers(ctx, ztr40::kRegPage, 34, regs), 34);
    ASSERT_EQ(modbus_read_registers(ctx, ztr40::kRegPage + 34, 34, regs + 34), 34);
    for (auto& w : regs) w = Swap(w);
    EXPECT_EQ(regs[0], 12);  // 5 words per record: all 12 in one page
    EXPECT_EQ(regs[2], 1000);
    EXPECT_EQ(regs[4], 0x0003);
    EXPECT_EQ(regs[5], 600);
    EXPECT_EQ(regs[2 + 11 * 5], 1000 + 11 * 60);
    const std::uint16_t last[2] = {0, 1000 + 11 * 60};
    ASSERT_EQ(modbus_write_registers(ctx, ztr40::kRegLastTime, 2, last), 2);
    EXPECT_EQ(line.State(247).lastDownloaded, 1000u + 11 * 60);

    // Another logger on the same line, and an exception for an unmapped register.
    ASSERT_EQ(modbus_set_slave(ctx, 3), 0);
    ASSERT_EQ(modbus_read_registers(ctx, ztr40::kRegType, 1, regs), 1);
    EXPECT_EQ(regs[0], 0x50);
    EXPECT_EQ(modbus_read_registers(ctx, 3000, 1, regs), -1);
    EXPECT_EQ(errno, EMBXILADD);
    modbus_close(ctx);
    modbus_free(ctx);
}

// A libmodbus RTU slave on the master side of a pty, served on its own thread until a write to
// the stop register arrives.
class LibmodbusSlave {
public:
    static constexpr int kStopRegister = 199;

    explicit LibmodbusSlave(int address) : address_(address) {
        char name[256] = {};
        EXPECT_EQ(openpty(&master_, &slave_, name, nullptr, nullptr), 0);
        termios tio{};
        tcgetattr(slave_, &tio);
        cfmakeraw(&tio);
        tcsetattr(slave_, TCSANOW, &tio);
        path_ = name;
        mapping_ = modbus_mapping_new(0, 0, 200, 0);
        ctx_ = modbus_new_rtu("/dev/null", 115200, 'N', 8, 1);
        modbus_set_socket(ctx_, master_);
        modbus_set_slave(ctx_, address);
    }
    ~LibmodbusSlave() {
        if (thread_.joinable()) {
            // Whatever happened to the test, the peer is told to stop through the line itself.
            std::vector<std::uint8_t> stop{static_cast<std::uint8_t>(address_), 0x06, 0, kStopRegister, 0, 1};
            const std::uint16_t crc = Crc16Modbus(stop.data(), stop.size());
            stop.push_back(static_cast<std::uint8_t>(crc & 0xFF));
            stop.push_back(static_cast<std::uint8_t>(crc >> 8));
            [[maybe_unused]] auto n = write(slave_, stop.data(), stop.size());
            thread_.join();
        }
        modbus_mapping_free(mapping_);
        modbus_free(ctx_);  // not modbus_close: the descriptor is the pty's, closed below
        close(master_);
        close(slave_);
    }
    std::uint16_t* Registers() { return mapping_->tab_registers; }
    void Start() {
        thread_ = std::thread([this] {
            std::uint8_t query[MODBUS_RTU_MAX_ADU_LENGTH];
            for (;;) {
                const int rc = modbus_receive(ctx_, query);
                if (rc > 0) modbus_reply(ctx_, query, rc, mapping_);
                if (rc < 0 && errno != EMBBADCRC) return;
                if (mapping_->tab_registers[kStopRegister] != 0) return;
            }
        });
    }
    const std::string& Path() const { return path_; }

private:
    int address_;
    int master_ = -1, slave_ = -1;
    std::string path_;
    modbus_mapping_t* mapping_ = nullptr;
    modbus_t* ctx_ = nullptr;
    std::thread thread_;
};

TEST(Interop, OurMasterReadsAndWritesLibmodbus) {
    LibmodbusSlave peer(17);
    peer.Registers()[ztr40::kRegType] = 0x6B;
    peer.Registers()[ztr40::kRegIdent + 2] = 0x0012;
    peer.Registers()[ztr40::kRegIdent + 3] = 0x0ABC;
    peer.Registers()[ztr40::kRegIdent + 4] = 3;
    peer.Start();

    TMBMasterRTU master;
    ASSERT_TRUE(master.Open(peer.Path()));
    master.SetTimeouts(300);
    master.SetNoRetry(0);
    std::uint16_t regs[6] = {};
    ASSERT_EQ(master.ReadHoldingRegisters(17, ztr40::kRegType, 1, regs), kMBOk);
    EXPECT_EQ(regs[0], 0x6B);
    ASSERT_EQ(master.ReadHoldingRegisters(17, ztr40::kRegIdent, 6, regs), kMBOk);
    EXPECT_EQ(MakeSerialNumber(regs[2], regs[3]), 0x00120ABCu);
    EXPECT_EQ(regs[4], 3);
    const TMBHandle h = master.Handle();
    EXPECT_EQ(WriteWaitSingleRegister(h, 17, 60, 0x8002), kMBOk);
    const std::uint16_t two[2] = {0xFFFF, 0x0001};
    EXPECT_EQ(WriteWaitMultiRegisters(h, 17, ztr40::kRegLastTime, 2, two), kMBOk);
    ASSERT_EQ(master.ReadHoldingRegisters(17, ztr40::kRegLastTime, 2, regs), kMBOk);
    EXPECT_EQ(regs[0], 0xFFFF);
    EXPECT_EQ(regs[1], 0x0001);
    ASSERT_EQ(master.ReadHoldingRegisters(17, 60, 1, regs), kMBOk);
    EXPECT_EQ(regs[0], 0x8002);
    // Registers it does not map are refused. (Addresses it does not serve are not tried here:
    // as a slave it then takes the next frame on the line for the other slave's reply.)
    std::uint16_t many[20] = {};
    EXPECT_EQ(master.ReadHoldingRegisters(17, 190, 20, many), kMBException);
    // The stop register ends the peer's loop.
    EXPECT_EQ(WriteWaitSingleRegister(h, 17, LibmodbusSlave::kStopRegister, 1), kMBOk);
}

TEST(Interop, LibmodbusTcpClientReadsTheSimulatorsGateway) {
    const fs::path dir = TestDir("loggersim-mbtcp");
    const std::string scenario = (dir / "scenario.json").string();
    // libmodbus goes up to address 247 only.
    std::ofstream(scenario) << R"({"loggers": [{"address": 247, "type": "0x64", "channels": 1}]})";
    Child sim({QUILLO_LOGGERSIM, "--mbtcp", "0", scenario}, true);
    const std::string name = sim.ReadLine();
    PortAddress address;
    ASSERT_TRUE(ParsePortName(name, address)) << name;
    ASSERT_EQ(address.kind, PortKind::ModbusTcp);
    EXPECT_EQ(address.host, "127.0.0.1");

    modbus_t* ctx = modbus_new_tcp(address.host.c_str(), std::stoi(address.service));
    ASSERT_NE(ctx, nullptr);
    ASSERT_EQ(modbus_connect(ctx), 0) << modbus_strerror(errno);
    modbus_set_response_timeout(ctx, 1, 0);
    ASSERT_EQ(modbus_set_slave(ctx, 247), 0);
    std::uint16_t regs[6] = {};
    ASSERT_EQ(modbus_read_registers(ctx, ztr40::kRegType, 1, regs), 1) << modbus_strerror(errno);
    EXPECT_EQ(regs[0], 0x64);
    ASSERT_EQ(modbus_write_register(ctx, ztr40::kRegCommand, ztr40::kCmdStartAuto), 1);
    // An address without a logger: the gateway's exception "target did not respond".
    ASSERT_EQ(modbus_set_slave(ctx, 9), 0);
    EXPECT_EQ(modbus_read_registers(ctx, ztr40::kRegType, 1, regs), -1);
    EXPECT_EQ(errno, EMBXGTAR);
    modbus_close(ctx);
    modbus_free(ctx);
    EXPECT_EQ(sim.Terminate(), 0);
    fs::remove_all(dir);
}

TEST(Interop, OurMasterReadsAndWritesALibmodbusTcpServer) {
    modbus_t* server = modbus_new_tcp("127.0.0.1", 0);
    ASSERT_NE(server, nullptr);
    const int listener = modbus_tcp_listen(server, 1);
    ASSERT_GE(listener, 0) << modbus_strerror(errno);
    sockaddr_in bound{};
    socklen_t len = sizeof bound;
    getsockname(listener, reinterpret_cast<sockaddr*>(&bound), &len);
    modbus_mapping_t* mapping = modbus_mapping_new(0, 0, 200, 0);
    mapping->tab_registers[ztr40::kRegType] = 0x6B;
    // Served until our master closes the connection.
    std::thread peer([&] {
        int fd = listener;
        if (modbus_tcp_accept(server, &fd) < 0) return;
        std::uint8_t query[MODBUS_TCP_MAX_ADU_LENGTH];
        for (;;) {
            const int rc = modbus_receive(server, query);
            if (rc < 0) break;
            if (rc > 0) modbus_reply(server, query, rc, mapping);
        }
    });

    TMBMasterRTU master;
    // In a function of its own, so that a failed assertion still closes and joins below.
    [&] {
        ASSERT_TRUE(master.Open("mbtcp://127.0.0.1:" + std::to_string(ntohs(bound.sin_port))));
        master.SetTimeouts(500);
        master.SetNoRetry(0);
        std::uint16_t regs[2] = {};
        ASSERT_EQ(master.ReadHoldingRegisters(254, ztr40::kRegType, 1, regs), kMBOk);
        EXPECT_EQ(regs[0], 0x6B);
        const TMBHandle h = master.Handle();
        EXPECT_EQ(WriteWaitSingleRegister(h, 254, 60, 0x8002), kMBOk);
        const std::uint16_t two[2] = {0xFFFF, 0x0001};
        EXPECT_EQ(WriteWaitMultiRegisters(h, 254, ztr40::kRegLastTime, 2, two), kMBOk);
        ASSERT_EQ(master.ReadHoldingRegisters(254, ztr40::kRegLastTime, 2, regs), kMBOk);
        EXPECT_EQ(regs[0], 0xFFFF);
        EXPECT_EQ(regs[1], 0x0001);
        EXPECT_EQ(mapping->tab_registers[60], 0x8002);
        std::uint16_t many[20] = {};
        EXPECT_EQ(master.ReadHoldingRegisters(254, 190, 20, many), kMBException);
    }();
    master.Close();
    shutdown(listener, SHUT_RDWR);  // a peer still waiting for the connection gives up
    peer.join();
    modbus_mapping_free(mapping);
    close(listener);
    modbus_close(server);
    modbus_free(server);
}

TEST(Interop, SimulatorProgramServesUntilTerminated) {
    const fs::path dir = TestDir("loggersim");
    const std::string link = (dir / "line").string();
    const std::string scenario = (dir / "scenario.json").string();
    std::ofstream(scenario)
        << R"({"loggers": [{"address": 251, "type": "0x64", "channels": 1, "decimals": [1],
        "records": [{"start": "2024-03-01 12:00:00", "count": 3, "interval": 900, "base": [10], "step": [5]}]}]})";

    {
        Child bad({QUILLO_LOGGERSIM, (dir / "missing.json").string()});
        EXPECT_EQ(bad.Wait(), 1);
    }

    Child sim({QUILLO_LOGGERSIM, "--link", link, scenario}, true);
    const std::string path = sim.ReadLine();
    ASSERT_FALSE(path.empty());
    ASSERT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(fs::read_symlink(link).string(), path);

    TMBMasterRTU master;
    ASSERT_TRUE(master.Open(link));
    master.SetTimeouts(300);
    master.SetNoRetry(0);
    Tztr40 z(251, 1);
    z.SetHandle(master.Handle());
    ASSERT_EQ(z.StartAuto(), 0);
    int records = 0;
    while (z.ReadNext() == 0) ++records;
    EXPECT_EQ(records, 3);
    EXPECT_DOUBLE_EQ(z.Reading(0).value, 2.0);
    ASSERT_EQ(z.StoreLastTime(), 0);
    EXPECT_EQ(sim.ReadLine(),
              "lastDownloaded 251 " + std::to_string(z.LargestTime()) + " 2024-03-01 12:30:00");
    master.Close();

    EXPECT_EQ(sim.Terminate(), 0);
    EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
    fs::remove_all(dir);
}

}  // namespace
}  // namespace quillo
