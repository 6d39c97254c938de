// quillo-cli: the command-line front end over the same core as the desktop program, for
// scripts, cron jobs and end-to-end tests without a display.

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/CmdParms.h"
#include "core/Identifiers.h"
#include "core/Log.h"
#include "core/Numbers.h"
#include "core/Paths.h"
#include "core/Tr.h"
#include "model/Bundle.h"
#include "model/TypeCatalog.h"

namespace {

using namespace quillo;

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

struct GlobalOptions {
    std::string dataDir = kDefaultDataDir;
    std::string port;
    int baud = 0;
    int timeoutMs = 0;
    int retries = 0;
};

// Event-log lines of the run: ordinary ones to standard output, alarms to standard error.
class CliLogSink : public TLogSink {
public:
    CliLogSink() { RegisterLogSink(this); }
    ~CliLogSink() override { RegisterLogSink(nullptr); }
    CliLogSink(const CliLogSink&) = delete;
    CliLogSink& operator=(const CliLogSink&) = delete;
    void LogEntryAdded(std::size_t, const alarmRec& entry) override {
        std::FILE* out = entry.normal ? stdout : stderr;
        std::fprintf(out, "%s\n", entry.text.c_str());
        std::fflush(out);
    }
};

void Fail(const std::string& message) {
    std::fprintf(stderr, "quillo-cli: %s\n", message.c_str());
}

int RunTypes() {
    const auto types = TTypeListV4::BuildTypes();
    for (const auto& type : types->Types()) {
        std::string units;
        for (const auto& reg : type->MeasRegisters()) {
            if (!units.empty()) units += ", ";
            units += reg->Unit;
        }
        std::printf("%d\t0x%04X\t%s\t%s\n", type->ID(), static_cast<unsigned>(type->TypeWord()),
                    type->Name().c_str(), units.c_str());
    }
    return kExitOk;
}

// The configuration of the data directory, opened (and for `init` created) and loaded.
class Session {
public:
    explicit Session(const GlobalOptions& opts) : types_(TTypeListV4::BuildTypes()), dataDir_(opts.dataDir) {}

    // 0 opened, 1 created, -1 failed (message printed).
    int Open(bool mayCreate) {
        bundle_ = std::make_unique<TMainDBParamsV4>(*types_, dataDir_, false);
        std::error_code ec;
        if (!mayCreate && !std::filesystem::exists(bundle_->MainDBPath(), ec)) {
            Fail(trf("There is no configuration database in %s; run \"quillo-cli -b DIR init\" first.",
                     dataDir_.c_str()));
            return -1;
        }
        const auto result = bundle_->OpenOrCreate();
        if (result == TMainDBParamsV4::OpenResult::Failed) {
            Fail(trf("Cannot open the configuration database %s: %s", bundle_->MainDBPath().c_str(),
                     bundle_->Database().LastError().c_str()));
            return -1;
        }
        if (bundle_->LoadAll() != 0) {
            Fail(trf("Cannot read the configuration database %s: %s", bundle_->MainDBPath().c_str(),
                     bundle_->Database().LastError().c_str()));
            return -1;
        }
        return result == TMainDBParamsV4::OpenResult::Created ? 1 : 0;
    }
    TMainDBParamsV4& Bundle() { return *bundle_; }

private:
    std::unique_ptr<TTypeListV4> types_;
    std::string dataDir_;
    std::unique_ptr<TMainDBParamsV4> bundle_;
};

std::string Number(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.15g", v);
    return buf;
}

int RunInit(Session& s) {
    const int r = s.Open(true);
    if (r < 0) return kExitFailure;
    std::printf("%s\n", r == 1 ? "created" : "opened");
    return kExitOk;
}

int RunDevices(Session& s) {
    if (s.Open(false) < 0) return kExitFailure;
    for (TUnitV4* d : s.Bundle().Units().Devices(true)) {
        const std::string address = d->Address() < 0 ? "-" : std::to_string(d->Address());
        const std::string serial =
            d->SerialNumber() == 0 ? "-" : SerialNumberText(static_cast<std::uint32_t>(d->SerialNumber()));
        std::printf("D\t%d\t%s\t%s\t%d\t%s\t%d\n", d->IDPhDev(), address.c_str(), serial.c_str(), d->IDType(),
                    d->Name().c_str(), d->Deleted() ? 1 : 0);
        for (const auto& in : d->AllInputs())
            std::printf("C\t%d\t%d\t%s\t%s\t%s\t%s\t%d\t%d\n", in->IDLogDev(), d->IDPhDev(),
                        in->Name().c_str(), in->Unit().c_str(), Number(in->MinValue()).c_str(),
                        Number(in->MaxValue()).c_str(), in->Deleted() ? 1 : 0, in->Disabled() ? 1 : 0);
    }
    return kExitOk;
}

int RunGroups(Session& s) {
    if (s.Open(false) < 0) return kExitFailure;
    for (TGroup* g : s.Bundle().Groups().Groups()) {
        const auto members = g->Members();
        std::printf("G\t%d\t%s\t%d\t%zu\n", g->ID(), g->Name().c_str(), g->Active() ? 1 : 0, members.size());
        for (const TDevGroup& m : members)
            std::printf("M\t%d\t%d\t%d\t%s\n", g->ID(), m.Position, m.IDLogDev,
                        m.Channel ? m.Channel->Name().c_str() : "");
    }
    return kExitOk;
}

bool ParseChannelId(const std::string& text, std::int32_t& id) {
    if (text.size() > 2 && (text.rfind("0x", 0) == 0 || text.rfind("0X", 0) == 0)) {
        std::int64_t v = 0;
        try {
            std::size_t used = 0;
            v = std::stoll(text.substr(2), &used, 16);
            if (used != text.size() - 2 || v < 0 || v > 0x7FFFFFFF) return false;
        } catch (const std::exception&) {
            return false;
        }
        id = static_cast<std::int32_t>(v);
        return true;
    }
    return ParseInt32(text, id);
}

int RunGroupAdd(Session& s, const std::string& name, const std::vector<std::string>& ids) {
    if (name.empty()) {
        Fail(tr("A group needs a name."));
        return kExitFailure;
    }
    if (s.Open(false) < 0) return kExitFailure;
    TGroups& groups = s.Bundle().Groups();
    TGroup* group = groups.FindByName(name);
    std::size_t count = group ? group->Count() : 0;
    std::vector<TInUnitV4*> channels;
    for (const std::string& text : ids) {
        std::int32_t id = 0;
        if (!ParseChannelId(text, id)) {
            Fail(trf("\"%s\" is not a channel identifier.", text.c_str()));
            return kExitFailure;
        }
        TInUnitV4* channel = s.Bundle().Units().FindInputById(id);
        if (!channel || channel->Deleted()) {
            Fail(trf("There is no channel %d.", id));
            return kExitFailure;
        }
        const bool repeated = (group && group->HasMember(id)) ||
                              std::find(channels.begin(), channels.end(), channel) != channels.end();
        if (repeated) {
            Fail(trf("Channel %d is already in group %s.", id, name.c_str()));
            return kExitFailure;
        }
        if (++count > kMaxGroupMembers) {
            Fail(trf("A group holds at most %d channels.", static_cast<int>(kMaxGroupMembers)));
            return kExitFailure;
        }
        channels.push_back(channel);
    }
    if (!group) group = &groups.CreateGroup(name);
    for (TInUnitV4* c : channels) group->AddMember(*c);
    if (group->Store() != 0) {
        Fail(trf("Cannot store group %s: %s", name.c_str(), s.Bundle().Database().LastError().c_str()));
        return kExitFailure;
    }
    return kExitOk;
}

int RunGroupRemove(Session& s, const std::string& name) {
    if (s.Open(false) < 0) return kExitFailure;
    TGroup* group = s.Bundle().Groups().FindByName(name);
    if (!group) {
        Fail(trf("There is no group %s.", name.c_str()));
        return kExitFailure;
    }
    s.Bundle().Groups().RemoveGroup(group);
    return kExitOk;
}

int RunGet(Session& s, const std::string& key) {
    if (s.Open(false) < 0) return kExitFailure;
    const auto value = s.Bundle().Params().Display(key);
    if (!value) {
        Fail(trf("Unknown parameter %s.", key.c_str()));
        return kExitFailure;
    }
    std::printf("%s\n", value->c_str());
    return kExitOk;
}

int RunSet(Session& s, const std::string& key, const std::string& value) {
    std::string error;
    const auto stored = TParams::Validate(key, value, error);
    if (!stored) {
        Fail(error);
        return kExitFailure;
    }
    if (s.Open(false) < 0) return kExitFailure;
    TParams& params = s.Bundle().Params();
    if (params.Store(key, *stored) != 0) {
        Fail(trf("Cannot store parameter %s.", key.c_str()));
        return kExitFailure;
    }
    // The port is configured when a device path is set: keep the "a port is configured" number
    // in step with the path.
    if (key == "PortName") params.Store("COMPort", stored->empty() ? "0" : "1");
    return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
    InitTranslations(ReadLanguageSetting());
    CliLogSink sink;

    GlobalOptions opts;
    CLI::App app{tr("Quillo Soft command-line tool: loggers, data files, archive and reports."),
                 "quillo-cli"};
    app.require_subcommand(1);
    app.set_help_flag("-h,--help", tr("Print this help message and exit"));
    app.add_option("-b", opts.dataDir, tr("Data directory (where main.mdb lives)"))
        ->default_str(kDefaultDataDir);
    app.add_option("--port", opts.port, tr("Serial device for this run, e.g. /dev/ttyUSB0"));
    app.add_option("--baud", opts.baud, tr("Baud rate for this run"));
    app.add_option("--timeout", opts.timeoutMs, tr("Modbus reply time-out in milliseconds for this run"));
    app.add_option("--retries", opts.retries, tr("Repetitions of an unanswered request for this run"));

    auto* types = app.add_subcommand("types", tr("List the device type catalog"));
    auto* init = app.add_subcommand("init", tr("Open or create the configuration database"));
    auto* devices = app.add_subcommand("devices", tr("List the installed devices and their input channels"));
    auto* groups = app.add_subcommand("groups", tr("List the channel groups"));
    std::string groupName;
    std::vector<std::string> channelIds;
    auto* groupAdd = app.add_subcommand("group-add", tr("Add channels to a group (created when missing)"));
    groupAdd->add_option("NAME", groupName, tr("Group name"))->required();
    groupAdd->add_option("IDLOGDEV", channelIds, tr("Channel identifiers"))->required();
    auto* groupRemove = app.add_subcommand("group-remove", tr("Remove a group"));
    groupRemove->add_option("NAME", groupName, tr("Group name"))->required();
    std::string key, value;
    auto* get = app.add_subcommand("get", tr("Print a parameter"));
    get->add_option("KEY", key, tr("Parameter name"))->required();
    auto* set = app.add_subcommand("set", tr("Change a parameter"));
    set->add_option("KEY", key, tr("Parameter name"))->required();
    set->add_option("VALUE", value, tr("New value"))->required();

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

    opts.dataDir = NormaliseDirectory(opts.dataDir, CurrentDirectory());
    if (types->parsed()) return RunTypes();

    Session session(opts);
    if (init->parsed()) return RunInit(session);
    if (devices->parsed()) return RunDevices(session);
    if (groups->parsed()) return RunGroups(session);
    if (groupAdd->parsed()) return RunGroupAdd(session, groupName, channelIds);
    if (groupRemove->parsed()) return RunGroupRemove(session, groupName);
    if (get->parsed()) return RunGet(session, key);
    if (set->parsed()) return RunSet(session, key, value);
    return kExitUsage;
}
