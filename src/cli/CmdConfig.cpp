// quillo-cli commands over the configuration: the type catalogue, main.mdb, devices, groups and
// parameters.

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "CliCommon.h"
#include "app/PortSetting.h"
#include "core/Identifiers.h"
#include "core/Numbers.h"
#include "core/PasswordHash.h"
#include "core/Tr.h"

namespace quillo::cli {
namespace {

// The type catalogue is built in memory, so this listing needs no data directory.
int RunTypes() {
    const auto types = TTypeListV4::BuildTypes();
    for (const auto& type : types->Types()) {
        std::string units;
        for (const auto& reg : type->MeasRegisters()) {
            if (!units.empty()) units += ", ";
            units += reg->Unit;
        }
        // The type word prints as four zero-padded hex digits; a word of 26 prints as 0x001A.
        std::printf("%d\t0x%04X\t%s\t%s\n", type->ID(), static_cast<unsigned>(type->TypeWord()),
                    type->Name().c_str(), units.c_str());
    }
    return kExitOk;
}

std::string Number(double v) {
    char buf[64];
    // %.15g gives at most 15 significant digits without trailing zeros: 0.5 prints as "0.5", 100
    // as "100" and 1e20 as "1e+20".
    std::snprintf(buf, sizeof buf, "%.15g", v);
    return buf;
}

int RunInit(Session& s) {
    const int r = s.Open(true);
    if (r < 0) return kExitFailure;
    // Open(true) returns 1 when it created the database; any other non-negative result means an
    // existing one was opened.
    std::printf("%s\n", r == 1 ? "created" : "opened");
    return kExitOk;
}

int RunDevices(Session& s) {
    if (s.Open(false) < 0) return kExitFailure;
    for (TUnitV4* d : s.Bundle().Units().Devices(true)) {
        // A negative address or a zero serial number prints as "-".
        const std::string address = d->Address() < 0 ? "-" : std::to_string(d->Address());
        const std::string serial =
            d->SerialNumber() == 0 ? "-" : SerialNumberText(static_cast<std::uint32_t>(d->SerialNumber()));
        // Each D line is followed by the C lines of that device's channels. Each C line repeats
        // IDPhDev, so the lines can be matched without relying on their order.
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
        // The members are taken once, so the count on the G line matches the M lines printed after
        // it.
        const auto members = g->Members();
        std::printf("G\t%d\t%s\t%d\t%zu\n", g->ID(), g->Name().c_str(), g->Active() ? 1 : 0, members.size());
        for (const TDevGroup& m : members)
            std::printf("M\t%d\t%d\t%d\t%s\n", g->ID(), m.Position, m.IDLogDev,
                        m.Channel ? m.Channel->Name().c_str() : "");
    }
    return kExitOk;
}

int RunGroupAdd(Session& s, const std::string& name, const std::vector<std::string>& ids) {
    // The name is checked before the data directory is opened.
    if (const std::string problem = GroupNameProblem(name); !problem.empty()) {
        Fail(problem);
        return kExitFailure;
    }
    if (s.Open(false, true) < 0) return kExitFailure;
    TGroups& groups = s.Bundle().Groups();
    // Null when the group does not exist yet. It is created only after every identifier has
    // passed, so a bad identifier leaves no new, empty group behind.
    TGroup* group = groups.FindByName(name);
    std::vector<TInUnitV4*> channels;
    for (const std::string& text : ids) {
        std::int32_t id = 0;
        if (!ParseIdentifier(text, id)) {
            Fail(trf("\"%s\" is not a channel identifier.", text.c_str()));
            return kExitFailure;
        }
        TInUnitV4* channel = s.Bundle().Units().FindInputById(id, false);
        if (!channel || channel->Deleted()) {
            Fail(trf("There is no channel %d.", id));
            return kExitFailure;
        }
        // CanJoinGroup also gets the channels already accepted in this run, as well as the group,
        // which may be null.
        switch (CanJoinGroup(group, channels, *channel)) {
            case TGroupJoin::AlreadyMember:
                Fail(trf("Channel %d is already in group %s.", id, name.c_str()));
                return kExitFailure;
            case TGroupJoin::GroupFull:
                Fail(trf("A group holds at most %d channels.", static_cast<int>(kMaxGroupMembers)));
                return kExitFailure;
            case TGroupJoin::Joins:
                break;
        }
        channels.push_back(channel);
    }
    if (!group) group = &groups.CreateGroup(name);
    // Members are added in the order the identifiers were given.
    for (TInUnitV4* c : channels) group->AddMember(*c);
    // A non-zero result from Store is a failure, described by the database's last error.
    if (group->Store() != 0) {
        Fail(trf("Cannot store group %s: %s", name.c_str(), s.Bundle().Database().LastError().c_str()));
        return kExitFailure;
    }
    return kExitOk;
}

int RunGroupRemove(Session& s, const std::string& name) {
    if (s.Open(false, true) < 0) return kExitFailure;
    TGroup* group = s.Bundle().Groups().FindByName(name);
    if (!group) {
        Fail(trf("There is no group %s.", name.c_str()));
        return kExitFailure;
    }
    if (s.Bundle().Groups().RemoveGroup(group) != 0) {
        Fail(trf("Cannot remove group %s: %s", name.c_str(), s.Bundle().Database().LastError().c_str()));
        return kExitFailure;
    }
    return kExitOk;
}

int RunGet(Session& s, const std::string& key) {
    if (s.Open(false) < 0) return kExitFailure;
    // An empty optional means the key is unknown.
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
    // The value is validated and converted to its stored form before the data directory is opened,
    // so a bad value never takes the session; on refusal, error holds the reason.
    const auto stored = TParams::Validate(key, value, error);
    if (!stored) {
        Fail(error);
        return kExitFailure;
    }
    if (s.Open(false, true) < 0) return kExitFailure;
    TParams& params = s.Bundle().Params();
    // The port is configured when a device path is set: the "a port is configured" number is
    // kept in step with the path, in the order the port setting gives.
    const auto store = [&](const TParamChange& change) {
        return params.Store(change.key, change.value) == 0;
    };
    const bool ok =
        key == "PortName" ? StoreInOrder(PortSetting(*stored).changes, store) : store({key, *stored});
    if (!ok) {
        Fail(trf("Cannot store parameter %s in %s: %s", key.c_str(), s.Bundle().MainDBPath().c_str(),
                 s.Bundle().Database().LastError().c_str()));
        return kExitFailure;
    }
    return kExitOk;
}

// The value of the advanced-mode password setting for the password on standard input (its first
// line), for an administrator to put into the system settings file.
int RunPasswordHash() {
    // Only the first line counts, and no more of it is read than a password may be long (the
    // CR of a CRLF line end aside): a stream of hundreds of megabytes is refused at once.
    std::string password;
    for (int c = std::getchar(); c != EOF && c != '\n'; c = std::getchar()) {
        password.push_back(static_cast<char>(c));
        // With a limit of N bytes, reading stops at N+2 bytes. Even after a trailing CR is
        // dropped, that leaves more than N bytes, so PasswordProblem gets a value too long to
        // pass.
        if (password.size() > kMaxPasswordBytes + 1) break;
    }
    // This drops the CR of a CRLF line end so it is not hashed as part of the password.
    if (!password.empty() && password.back() == '\r') password.pop_back();
    if (const std::string problem = PasswordProblem(password); !problem.empty()) {
        // Problems are written to standard error with the program's prefix, and nothing is printed
        // on standard output.
        std::fprintf(stderr, "quillo-cli: %s\n", problem.c_str());
        return kExitFailure;
    }
    // An empty result means hashing failed.
    const std::string value = HashPassword(password);
    if (value.empty()) {
        std::fprintf(stderr, "quillo-cli: %s\n", tr("The password could not be hashed.").c_str());
        return kExitFailure;
    }
    std::printf("%s\n", value.c_str());
    return kExitOk;
}

}  // namespace

void AddConfigCommands(CLI::App& app) {
    // These two commands use no data directory; their lambdas ignore the Session.
    OnCommand(
        app.add_subcommand("types", tr("List the device type catalog")), [](Session&) { return RunTypes(); },
        DataDirUse::None);
    OnCommand(
        app.add_subcommand("password-hash",
                           trf("Print the advanced-mode password setting for the password on the first line "
                               "of standard input (UTF-8 text of at most %d bytes, no NUL byte)",
                               static_cast<int>(kMaxPasswordBytes))),
        [](Session&) { return RunPasswordHash(); }, DataDirUse::None);
    // MayCreate matches the Open(true) in RunInit, which may create the database.
    OnCommand(app.add_subcommand("init", tr("Open or create the configuration database")), RunInit,
              DataDirUse::MayCreate);
    OnCommand(app.add_subcommand("devices", tr("List the installed devices and their input channels")),
              RunDevices);
    OnCommand(app.add_subcommand("groups", tr("List the channel groups")), RunGroups);

    // Option values live as long as the program: the actions run after parsing.
    static std::string groupName, key, value;
    // groupName and key are each shared by the two subcommands that take the same argument.
    static std::vector<std::string> channelIds;
    auto* groupAdd = app.add_subcommand("group-add", tr("Add channels to a group (created when missing)"));
    groupAdd->add_option("NAME", groupName, tr("Group name"))->required();
    // A vector option collects every remaining positional argument, and required() demands at
    // least one identifier.
    groupAdd->add_option("IDLOGDEV", channelIds, tr("Channel identifiers"))->required();
    OnCommand(groupAdd, [](Session& s) { return RunGroupAdd(s, groupName, channelIds); });
    auto* groupRemove = app.add_subcommand("group-remove", tr("Remove a group"));
    groupRemove->add_option("NAME", groupName, tr("Group name"))->required();
    OnCommand(groupRemove, [](Session& s) { return RunGroupRemove(s, groupName); });
    auto* get = app.add_subcommand("get", tr("Print a parameter"));
    get->add_option("KEY", key, tr("Parameter name"))->required();
    OnCommand(get, [](Session& s) { return RunGet(s, key); });
    auto* set = app.add_subcommand("set", tr("Change a parameter"));
    set->add_option("KEY", key, tr("Parameter name"))->required();
    set->add_option("VALUE", value, tr("New value"))->required();
    OnCommand(set, [](Session& s) { return RunSet(s, key, value); });
}

}  // namespace quillo::cli
