// The port setting over a real main.mdb: which of COMPort and PortName is stored first and what
// each gets, a refused path, and a table that refuses the first store.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "app/PortSetting.h"
#include "common/TestFiles.h"
#include "common/WriteProtect.h"
#include "model/Bundle.h"
#include "model/TypeCatalog.h"

using namespace quillo;

namespace {

class PortSettingTest : public ::testing::Test {
protected:
    void SetUp() override {
        Reopen();
        ASSERT_EQ(Params().Store("PortName", kOldPort), 0);
        ASSERT_EQ(Params().Store("COMPort", "1"), 0);
    }
    void Reopen() {
        bundle_.reset();
        bundle_ = std::make_unique<TMainDBParamsV4>(*types_, dir_.path().string() + "/", false);
        ASSERT_NE(bundle_->OpenOrCreate(), TMainDBParamsV4::OpenResult::Failed);
        ASSERT_EQ(bundle_->LoadAll(), 0);
    }
    TParams& Params() { return bundle_->Params(); }
    // Stores through the parameters, noting each key tried.
    bool Store(const TParamChange& change) {
        tried_.push_back(change.key);
        return Params().Store(change.key, change.value) == 0;
    }
    // The port as memory and, read anew, the table hold it.
    void ExpectPort(int comPort, const std::string& portName, const std::string& what) {
        TParams stored(&bundle_->Database(), false);
        ASSERT_EQ(stored.Load(), 0);
        for (const TParams* p : {&Params(), &stored}) {
            EXPECT_EQ(p->COMPort.load(), comPort) << what;
            EXPECT_EQ(p->PortName(), portName) << what;
        }
    }

    static constexpr const char* kOldPort = "/dev/ttyS0";
    testutil::TempDir dir_{"port-setting-"};
    std::unique_ptr<TTypeListV4> types_ = TTypeListV4::BuildTypes();
    std::unique_ptr<TMainDBParamsV4> bundle_;
    std::vector<std::string> tried_;
};

}  // namespace

// The flag is cleared before the path and set after it, so that a reader never finds the flag
// without its path; a path the parameters' check refuses stores nothing.
TEST_F(PortSettingTest, StoreOrderAndValues) {
    const std::vector<TParamChange> noPort = {{"COMPort", "0"}, {"PortName", ""}};
    struct Case {
        const char* typed;
        bool noPortText;
        std::vector<TParamChange> changes;
        bool refused;
        int comPort;
        std::string portName;
    } cases[] = {
        {"", true, noPort, false, 0, ""},
        {"none", true, noPort, false, 0, ""},
        {"[none]", true, noPort, false, 0, ""},
        {"/dev/ttyUSB0", false, {{"PortName", "/dev/ttyUSB0"}, {"COMPort", "1"}}, false, 1, "/dev/ttyUSB0"},
        {"/dev/pts/7", false, {{"PortName", "/dev/pts/7"}, {"COMPort", "1"}}, false, 1, "/dev/pts/7"},
        {"/dev/tty\nUSB0", false, {}, true, 1, kOldPort},
        {"/dev/ttyUSB0\r", false, {}, true, 1, kOldPort},
        // Network ports as they stand; one without a host or a port number is refused.
        {"tcp://10.0.0.7:4001",
         false,
         {{"PortName", "tcp://10.0.0.7:4001"}, {"COMPort", "1"}},
         false,
         1,
         "tcp://10.0.0.7:4001"},
        {"mbtcp://gw.site:502",
         false,
         {{"PortName", "mbtcp://gw.site:502"}, {"COMPort", "1"}},
         false,
         1,
         "mbtcp://gw.site:502"},
        {"tcp://10.0.0.7", false, {}, true, 1, kOldPort},
        {"mbtcp://:502", false, {}, true, 1, kOldPort},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(Params().Store("PortName", kOldPort), 0);
        ASSERT_EQ(Params().Store("COMPort", "1"), 0);
        tried_.clear();
        EXPECT_EQ(IsNoPortText(c.typed), c.noPortText) << c.typed;
        const TPortSetting setting = PortSetting(c.noPortText ? std::string() : c.typed);
        EXPECT_EQ(setting.changes, c.changes) << c.typed;
        EXPECT_EQ(setting.error.empty(), !c.refused) << c.typed;
        EXPECT_TRUE(StoreInOrder(setting.changes, [&](const TParamChange& ch) { return Store(ch); }));
        EXPECT_EQ(tried_.size(), c.changes.size()) << c.typed;
        ExpectPort(c.comPort, c.portName, c.typed);
    }
}

TEST(PortKindTest, TheBaudRateAppliesToDevicePathsOnly) {
    EXPECT_TRUE(PortHasBaudRate("/dev/ttyUSB0"));
    EXPECT_TRUE(PortHasBaudRate("/dev/serial/by-id/usb-x-if00-port0"));
    EXPECT_FALSE(PortHasBaudRate("tcp://10.0.0.7:4001"));
    EXPECT_FALSE(PortHasBaudRate("mbtcp://gw.site:502"));
}

// A store the table refuses ends the sequence: the second key is not tried, and the port in force
// stays whole.
TEST_F(PortSettingTest, TheFirstStoreRefusedStopsThere) {
    bundle_.reset();
    testutil::WriteProtected protect({dir_.path() / "main.mdb"});
    if (const int fd = ::open((dir_.path() / "main.mdb").c_str(), O_WRONLY); fd >= 0) {
        ::close(fd);
        GTEST_SKIP() << "this user writes into write-protected files";
    }
    Reopen();
    for (const std::string path : {"", "/dev/ttyUSB1"}) {
        tried_.clear();
        const TPortSetting setting = PortSetting(path);
        ASSERT_EQ(setting.changes.size(), 2u);
        EXPECT_FALSE(StoreInOrder(setting.changes, [&](const TParamChange& ch) { return Store(ch); }));
        EXPECT_EQ(tried_, std::vector<std::string>{setting.changes[0].key}) << path;
        ExpectPort(1, kOldPort, path);
    }
}
