// The RTU master against a scripted peer on a pseudo-terminal: framing, checks of the reply,
// repetitions, exception replies, and opening the port.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "comm/MBMasterRTU.h"
#include "comm/ModbusRtu.h"
#include "comm/RtuFrame.h"
#include "common/LogCapture.h"
#include "core/Log.h"

namespace quillo {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Takes the bytes by value and returns them with the two CRC bytes from AppendRtuCrc added at the
// end, so a six-byte request comes back eight bytes long.
Bytes WithCrc(Bytes b) {
    AppendRtuCrc(b);
    return b;
}

TEST(RtuFrame, CrcAndLengths) {
    // Read holding registers 0x006B, 3 registers, from slave 0x11: the classic example frame.
    const Bytes req = WithCrc({0x11, 0x03, 0x00, 0x6B, 0x00, 0x03});
    // The CRC occupies indices 6 and 7, right after the address, the function and the two 16-bit
    // fields.
    EXPECT_EQ(req[6], 0x76);
    EXPECT_EQ(req[7], 0x87);
    EXPECT_TRUE(RtuCrcOk(req.data(), req.size()));
    // A single flipped bit in the start address must fail the check, and so must a length of 3
    // that ends the frame before its CRC.
    Bytes bad = req;
    bad[3] ^= 1;
    EXPECT_FALSE(RtuCrcOk(bad.data(), bad.size()));
    EXPECT_FALSE(RtuCrcOk(req.data(), 3));

    // head is the part of a frame received so far. The expected lengths are totals including the
    // CRC: 0 means these bytes do not yet give the length, and kRtuUnknownLength means the
    // function code gives no length at all.
    struct Case {
        Bytes head;
        std::size_t reply, request;
    };
    const Case cases[] = {
        {{0x11}, 0, 0},
        {{0x11, 0x03}, 0, 8},
        {{0x11, 0x03, 0x06}, 11, 8},
        {{0x11, 0x06}, 8, 8},
        {{0x11, 0x10}, 8, 0},
        {{0x11, 0x10, 0, 1, 0, 2, 4}, 8, 13},
        {{0x11, 0x83}, 5, kRtuUnknownLength},
        {{0x11, 0x2B}, kRtuUnknownLength, kRtuUnknownLength},
    };
    // Worked cases: a read reply with byte count 6 is 3 header bytes + 6 data + 2 CRC = 11, and a
    // write-multiple request with byte count 4 at index 6 is 7 + 4 + 2 = 13. An exception reply
    // (0x83) is always 5.
    for (const Case& c : cases) {
        EXPECT_EQ(RtuReplyLength(c.head.data(), c.head.size()), c.reply) << int(c.head.size());
        EXPECT_EQ(RtuRequestLength(c.head.data(), c.head.size()), c.request) << int(c.head.size());
    }
    // At 115200 baud the expected gap is 1750 µs, well above 3.5 character times at that speed,
    // while at 9600 it is the scaled value.
    EXPECT_EQ(RtuFrameGap(115200).count(), 1750);
    EXPECT_EQ(RtuFrameGap(9600).count(), 4011);  // 3.5 × 1146 µs
    // Swap exchanges the two bytes of a 16-bit word.
    EXPECT_EQ(Swap(0x1234), 0x3412);
}

// A peer on the pty's master side that answers each request with what the script returns
// (nothing: stays silent). Requests are recorded.
class ScriptedPeer {
public:
    using Script = std::function<std::optional<Bytes>(const Bytes& request, int number)>;

    // The slave side is put into raw mode so the tested master's bytes pass unaltered. The master
    // side goes to port_, and slave_ stays open for the peer's whole life, so the line exists
    // before the tested master opens path_ and after it closes it.
    ScriptedPeer() {
        int master = -1, slave = -1;
        char name[256] = {};
        EXPECT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
        termios tio{};
        tcgetattr(slave, &tio);
        cfmakeraw(&tio);
        tcsetattr(slave, TCSANOW, &tio);
        slave_ = slave;
        path_ = name;
        port_.Adopt(master, 115200);
        // Writing to stop_[1] wakes the peer thread, because stop_[0] is handed to Receive as its
        // stop descriptor.
        EXPECT_EQ(pipe(stop_), 0);
    }
    // The stop byte is written before the join so the thread's Receive returns Stopped; the pipe
    // is closed only after the join, while nothing waits on it any more.
    ~ScriptedPeer() {
        [[maybe_unused]] auto n = write(stop_[1], "x", 1);
        if (thread_.joinable()) thread_.join();
        close(stop_[0]);
        close(stop_[1]);
        close(slave_);
    }
    void Run(Script script) {
        script_ = std::move(script);
        // Waits without limit for a request, with RtuRequestLength telling Receive when a frame is
        // complete; a result other than Ok, Stopped or IoError just starts the next wait.
        thread_ = std::thread([this] {
            Bytes frame;
            for (;;) {
                const auto r = port_.Receive(frame, std::chrono::milliseconds(-1),
                                             std::chrono::milliseconds(50), RtuRequestLength, stop_[0]);
                if (r == TRtuPort::RxResult::Stopped || r == TRtuPort::RxResult::IoError) return;
                if (r != TRtuPort::RxResult::Ok) continue;
                // n counts the recorded requests from 1 and is taken under the lock. The script
                // then runs outside it, so Requests() on the test thread never waits for a reply
                // to be sent.
                int n = 0;
                {
                    std::lock_guard lock(mutex_);
                    requests_.push_back(frame);
                    n = static_cast<int>(requests_.size());
                }
                // A script that returns nullopt keeps the peer silent for that request.
                if (auto reply = script_(frame, n)) port_.Send(*reply);
            }
        });
    }
    // Returns a copy made under the lock, so the test can inspect it while the thread keeps
    // appending.
    std::vector<Bytes> Requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    const std::string& Path() const { return path_; }

private:
    TRtuPort port_;
    int slave_ = -1;
    int stop_[2] = {-1, -1};
    std::string path_;
    Script script_;
    std::mutex mutex_;
    std::vector<Bytes> requests_;
    std::thread thread_;
};

class RtuMasterTest : public ::testing::Test {
protected:
    // An ASSERT in this helper returns only from the helper, not from the test; the time-out is
    // 150 ms and retries is the number of repetitions.
    void Open(int retries) {
        ASSERT_EQ(master_.Open(peer_.Path()), kMBOpened);
        master_.SetTimeout(150);
        master_.SetRetries(retries);
    }
    // peer_ is declared before master_, so master_ is destroyed first and closes its port while
    // the pty and the peer thread still exist.
    ScriptedPeer peer_;
    TRtuMaster master_;
};

// A correct reply to a read of `count` registers holding first, first+1, ...
Bytes ReadReply(const Bytes& req, std::uint8_t address) {
    // Reads only the low bytes of start and count. For start 0x40 and count 3 it builds byte count
    // 6 and the words 0x1240, 0x1241, 0x1242.
    const int count = req[5];
    Bytes r{address, 0x03, static_cast<std::uint8_t>(2 * count)};
    for (int i = 0; i < count; ++i) {
        r.push_back(0x12);
        r.push_back(static_cast<std::uint8_t>(req[3] + i));
    }
    return WithCrc(r);
}

// The peer answers reads through ReadReply, echoes single writes, and confirms a multiple write
// with the request's start and count.
TEST_F(RtuMasterTest, ReadsAndWritesFramesAsSent) {
    peer_.Run([](const Bytes& req, int) -> std::optional<Bytes> {
        if (req[1] == 0x03) return ReadReply(req, req[0]);
        if (req[1] == 0x06) return req;  // echo
        return WithCrc({req[0], 0x10, req[2], req[3], req[4], req[5]});
    });
    Open(0);
    std::uint16_t regs[3] = {};
    // Address 250 is a valid slave; each register value follows from ReadReply, so regs[2] is 0x12
    // then 0x40 + 2.
    ASSERT_EQ(master_.ReadHolding(250, 0x40, 3, regs), kMBOk);
    EXPECT_EQ(regs[0], 0x1240);
    EXPECT_EQ(regs[2], 0x1242);
    // 4352 is 0x1100, and both fields go out high byte first, as reqs[1] shows.
    EXPECT_EQ(master_.WriteSingle(7, 4352, 0x8000), kMBOk);
    const std::uint16_t two[2] = {0x0102, 0xA0B0};
    // Start 54 is 0x36; two registers make byte count 4, and each word is sent high byte first.
    EXPECT_EQ(master_.WriteMulti(254, 54, 2, two), kMBOk);
    const auto reqs = peer_.Requests();
    ASSERT_EQ(reqs.size(), 3u);
    EXPECT_EQ(reqs[0], WithCrc({250, 0x03, 0x00, 0x40, 0x00, 0x03}));
    EXPECT_EQ(reqs[1], WithCrc({7, 0x06, 0x11, 0x00, 0x80, 0x00}));
    EXPECT_EQ(reqs[2], WithCrc({254, 0x10, 0x00, 0x36, 0x00, 0x02, 0x04, 0x01, 0x02, 0xA0, 0xB0}));
    EXPECT_EQ(master_.Transactions(), 3u);
}

// Only the first reply is spoiled; later ones are correct. With one repetition a recoverable fault
// costs exactly two requests and still ends in kMBOk. An exception reply is a valid answer, so it
// is not repeated.
TEST_F(RtuMasterTest, FaultyRepliesAreRepeatedUpToTheLimit) {
    struct Case {
        const char* name;
        std::function<Bytes(const Bytes&)> firstReply;  // empty vector: silence
        int expect;
        std::size_t requests;  // with 1 repetition
    };
    const Case cases[] = {
        {"silence", [](const Bytes&) { return Bytes{}; }, kMBOk, 2},
        {"bad crc",
         [](const Bytes& r) {
             auto b = ReadReply(r, r[0]);
             // Inverting the last CRC byte breaks the check and leaves the rest of the frame
             // intact.
             b.back() ^= 0xFF;
             return b;
         },
         kMBOk, 2},
        {"other slave", [](const Bytes& r) { return ReadReply(r, static_cast<std::uint8_t>(r[0] + 1)); },
         kMBOk, 2},
        {"truncated",
         [](const Bytes& r) {
             auto b = ReadReply(r, r[0]);
             // Two registers make a 9-byte reply; cutting it to 5 leaves only part of it.
             b.resize(5);
             return b;
         },
         kMBOk, 2},
        {"exception",
         [](const Bytes& r) {
             // 0x83 is function 0x03 with its high bit set, an exception reply five bytes long.
             return WithCrc({r[0], 0x83, 0x02});
         },
         kMBException, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh peer and master for each case, so request numbers start at 1 and no bytes from
        // an earlier case remain on the line.
        ScriptedPeer peer;
        peer.Run([&](const Bytes& req, int n) -> std::optional<Bytes> {
            if (n == 1) {
                Bytes b = c.firstReply(req);
                if (b.empty()) return std::nullopt;
                return b;
            }
            return ReadReply(req, req[0]);
        });
        TRtuMaster master;
        ASSERT_EQ(master.Open(peer.Path()), kMBOpened);
        master.SetTimeout(150);
        master.SetRetries(1);
        std::uint16_t regs[2] = {};
        EXPECT_EQ(master.ReadHolding(3, 10, 2, regs), c.expect);
        if (c.expect == kMBOk) {
            // Start 10 + 1 gives the low byte 0x0B after the 0x12 from ReadReply.
            EXPECT_EQ(regs[1], 0x120B);
        }
        EXPECT_EQ(peer.Requests().size(), c.requests);
    }
}

// Two repetitions mean three requests per read. Slave 8 never answers, giving kMBNoReply; slave 9
// always answers garbled, giving kMBBadReply. So the result tells silence from a bad reply, and
// both cost the same number of requests.
TEST_F(RtuMasterTest, GivesUpAfterTheRepetitions) {
    peer_.Run([](const Bytes& req, int) -> std::optional<Bytes> {
        if (req[0] == 9) {  // garbled every time
            auto b = ReadReply(req, req[0]);
            // b[3] is the first data byte; the CRC was computed before the flip, so the check
            // fails.
            b[3] ^= 0x40;
            return b;
        }
        return std::nullopt;
    });
    Open(2);
    std::uint16_t reg = 0;
    EXPECT_EQ(master_.ReadHolding(8, 1, 1, &reg), kMBNoReply);
    EXPECT_EQ(peer_.Requests().size(), 3u);
    EXPECT_EQ(master_.ReadHolding(9, 1, 1, &reg), kMBBadReply);
    EXPECT_EQ(peer_.Requests().size(), 6u);
}

// What a late answer leaves on the line, as the bus scan learns it: a whole frame names its
// sender, bytes that are not one whole frame cannot be told.
TEST(RtuMaster, LateAnswersAreSignsWithTheirSender) {
    using Answer = std::function<std::optional<Bytes>(const Bytes&)>;
    // Concatenates frames so the peer sends them in a single write, one after another.
    auto join = [](std::initializer_list<Bytes> frames) {
        Bytes all;
        for (const Bytes& f : frames) all.insert(all.end(), f.begin(), f.end());
        return all;
    };
    // signs holds the expected result of TakeLateSigns: the sender's address for a single whole
    // frame, 0 for bytes that name no sender.
    struct Case {
        const char* name;
        Answer answer;  // to requests for 7, then 6
        std::vector<std::uint8_t> signs;
    };
    const Case cases[] = {
        {"prompt answers", [](const Bytes& r) { return ReadReply(r, r[0]); }, {}},
        {"silence", [](const Bytes&) { return std::nullopt; }, {}},
        {"another slave's whole frame in the wait",
         [](const Bytes& r) { return ReadReply(r, r[0] == 6 ? 5 : r[0]); },
         {5}},
        {"a broken frame in the wait",
         [](const Bytes& r) {
             Bytes b = ReadReply(r, r[0] == 6 ? 5 : r[0]);
             // Only the reply to slave 6 comes from 5 and is cut to 5 bytes, so it is not a whole
             // frame and gives 0.
             if (r[0] == 6) b.resize(5);
             return b;
         },
         {0}},
        {"the own slave's frame with a bad CRC",
         [](const Bytes& r) {
             Bytes b = ReadReply(r, r[0]);
             // A frame from the right slave with a bad CRC is not a whole frame either, so it
             // gives 0 and not 6.
             if (r[0] == 6) b.back() ^= 0xFF;
             return b;
         },
         {0}},
        {"a whole frame waiting before the next request",
         [&](const Bytes& r) {
             // The extra frame from 5 follows 7's reply and is still on the line when the request
             // to 6 goes out.
             return r[0] == 7 ? join({ReadReply(r, 7), ReadReply(r, 5)}) : ReadReply(r, 6);
         },
         {5}},
        {"several frames waiting",
         [&](const Bytes& r) {
             // Two foreign frames waiting together give a single 0 rather than their senders.
             return r[0] == 7 ? join({ReadReply(r, 7), ReadReply(r, 5), ReadReply(r, 4)}) : ReadReply(r, 6);
         },
         {0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPeer peer;
        peer.Run([&](const Bytes& req, int) { return c.answer(req); });
        TRtuMaster master;
        ASSERT_EQ(master.Open(peer.Path()), kMBOpened);
        master.SetTimeout(150);
        master.SetRetries(0);
        std::uint16_t reg = 0;
        // The results of both reads are ignored; only what is left over for TakeLateSigns is
        // checked.
        master.ReadHolding(7, 1, 1, &reg);
        master.ReadHolding(6, 1, 1, &reg);
        EXPECT_EQ(master.TakeLateSigns(), c.signs);
        // Taking the signs empties them, so a second call returns nothing.
        EXPECT_TRUE(master.TakeLateSigns().empty());
    }
}

// Each reply has the right slave and a valid CRC, but its content does not match the request, and
// the master must still reject it.
TEST_F(RtuMasterTest, RepliesThatDoNotMatchTheRequestFail) {
    peer_.Run([](const Bytes& req, int) -> std::optional<Bytes> {
        if (req[1] == 0x03) return WithCrc({req[0], 0x03, 2, 0, 1});  // one register where two were asked
        if (req[1] == 0x06) {
            // Drops the request's CRC, changes the low bit of the value, and computes a new CRC.
            Bytes b(req.begin(), req.end() - 2);
            b[5] ^= 1;  // confirms another value
            return WithCrc(b);
        }
        return WithCrc({req[0], 0x10, req[2], req[3], 0, 1});  // confirms another count
    });
    Open(0);
    std::uint16_t regs[2] = {};
    EXPECT_EQ(master_.ReadHolding(1, 0, 2, regs), kMBBadReply);
    EXPECT_EQ(master_.WriteSingle(1, 5, 6), kMBBadReply);
    EXPECT_EQ(master_.WriteMulti(1, 5, 2, regs), kMBBadReply);
}

TEST_F(RtuMasterTest, RefusesWhatCannotBeSent) {
    peer_.Run([](const Bytes&, int) -> std::optional<Bytes> { return std::nullopt; });
    // The buffer has room for 126 registers, so a refused count is never refused only for lack of
    // storage.
    std::uint16_t regs[126] = {};
    // Before Open, the master and the call with a null handle both report kMBNotOpen.
    EXPECT_EQ(master_.ReadHolding(1, 0, 1, regs), kMBNotOpen);
    EXPECT_EQ(AskForWaitHoldRegisters(nullptr, 1, 0, 1, regs), kMBNotOpen);
    Open(0);
    // Addresses 0 and 255, read counts 0 and 126, a multiple write of 124 and a null buffer are
    // all refused before anything is sent, as the empty request list and zero transactions
    // confirm.
    EXPECT_EQ(master_.ReadHolding(0, 0, 1, regs), kMBInvalid);
    EXPECT_EQ(master_.ReadHolding(255, 0, 1, regs), kMBInvalid);
    EXPECT_EQ(master_.ReadHolding(1, 0, 0, regs), kMBInvalid);
    EXPECT_EQ(master_.ReadHolding(1, 0, 126, regs), kMBInvalid);
    EXPECT_EQ(master_.WriteMulti(1, 0, 124, regs), kMBInvalid);
    EXPECT_EQ(master_.ReadHolding(1, 0, 1, nullptr), kMBInvalid);
    EXPECT_TRUE(peer_.Requests().empty());
    EXPECT_EQ(master_.Transactions(), 0u);
}

TEST(MBMasterRTU, OpensOnlyTerminalsAndForwardsSettingsWhileOpen) {
    TMBMasterRTU master;
    // MBdllOpened is true even without an open port.
    EXPECT_TRUE(master.MBdllOpened());
    EXPECT_FALSE(master.Opened());
    std::uint16_t reg = 0;
    EXPECT_NE(master.ReadHoldingRegisters(1, 0, 1, &reg), kMBOk);

    // The process id in the name keeps parallel runs in separate directories.
    const auto dir =
        std::filesystem::temp_directory_path() / ("quillo-comm-open-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string plain = (dir / "plain-file").string();
    std::ofstream(plain) << "not a line";
    testutil::LogCapture log;
    EXPECT_FALSE(master.Open((dir / "missing").string()));
    // A missing path and a regular file are both refused, and neither adds a log entry.
    EXPECT_FALSE(master.Open(plain));  // no terminal behind it
    EXPECT_FALSE(master.Opened());
    EXPECT_TRUE(log.Entries().empty());  // only a refused permission is worth an alarm

    ScriptedPeer peer;
    peer.Run([](const Bytes& req, int) -> std::optional<Bytes> { return ReadReply(req, req[0]); });
    ASSERT_TRUE(master.Open(peer.Path()));
    EXPECT_TRUE(master.Opened());
    // Opening an already open port returns true.
    EXPECT_TRUE(master.Open(peer.Path()));  // already open
    // The settings are forwarded while the port is open, and the read that follows must still
    // succeed with them.
    master.SetSpeed(9600);
    master.SetTimeouts(200);
    master.SetNoRetry(1);
    master.SetCharSpace(4);
    EXPECT_EQ(master.ReadHoldingRegisters(5, 33, 1, &reg), kMBOk);
    // Register 33 is 0x21, so ReadReply gives 0x1221.
    EXPECT_EQ(reg, 0x1221);
    EXPECT_FALSE(master.Handle()->Rs485());  // a pty has no RS-485 mode, and needs none
    EXPECT_TRUE(master.Close());
    EXPECT_FALSE(master.Opened());
    EXPECT_EQ(master.ReadHoldingRegisters(5, 33, 1, &reg), kMBNotOpen);
    // The handle outlives the open port and reports it closed.
    EXPECT_EQ(AskForWaitHoldRegisters(master.Handle(), 5, 33, 1, &reg), kMBNotOpen);
    // Removes the temporary directory and the plain file in it.
    std::filesystem::remove_all(dir);
}

TEST(MBMasterRTU, PermissionDeniedSaysWhichGroupIsNeeded) {
    // A line the user may not open: a pty slave with no access bits, opened by an unprivileged
    // user (a child process that gives up root first when the tests run as root).
    int master = -1, slave = -1;
    char name[256] = {};
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    // With no access bits on the slave path, an unprivileged open fails with a permission error.
    ASSERT_EQ(chmod(name, 0), 0);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(fds[0]);
        // Exit code 3 makes the parent's status check fail if the privileges cannot be dropped.
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
        testutil::LogCapture log;
        TMBMasterRTU m;
        const bool opened = m.Open(name);
        std::string out = opened ? "opened" : "";
        // Each log entry is sent as its normal flag, a bar and its text; "opened" comes first if
        // the open succeeded.
        for (const auto& e : log.Entries()) out += std::to_string(e.normal) + "|" + e.text;
        // _exit ends the child without running atexit handlers or static destructors, so the child
        // does not run test framework teardown.
        [[maybe_unused]] auto n = write(fds[1], out.data(), out.size());
        _exit(0);
    }
    // The parent closes its own write end first; otherwise read would never see end of file after
    // the child exits.
    close(fds[1]);
    std::string got;
    char buf[512];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    close(slave);
    close(master);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // Exactly one entry is expected, with normal 0 and the permission text, and no "opened".
    EXPECT_EQ(got, "0|" + PortPermissionText(name));
    // The text names the port and the group, in quotes.
    EXPECT_NE(PortPermissionText("/dev/ttyUSB0").find("/dev/ttyUSB0"), std::string::npos);
    EXPECT_NE(PortPermissionText("/dev/ttyUSB0").find("\"dialout\""), std::string::npos);
}

}  // namespace
}  // namespace quillo
