// quillo-cli commands that set what the device settings page sets: a channel's name, unit and
// range (with the page's checks, stored as its "Apply" stores them) and the removal of a device
// (as the page's "Remove" does it), so that a PC without a display can be configured fully.

#include <cstdio>
#include <optional>
#include <string>

#include "CliCommon.h"
#include "app/ChannelSettings.h"
#include "core/Tr.h"

namespace quillo::cli {
namespace {

struct ChannelSetOptions {
    std::string channel;
    std::optional<std::string> name, unit, min, max;
};

int RunChannelSet(Session& s, const ChannelSetOptions& o) {
    std::int32_t id = 0;
    if (!ParseIdentifier(o.channel, id)) {
        Fail(trf("\"%s\" is not a channel identifier.", o.channel.c_str()));
        return kExitFailure;
    }
    if (!o.name && !o.unit && !o.min && !o.max) {
        Fail(tr("Give at least one of --name, --unit, --min and --max."));
        return kExitUsage;
    }
    if (s.Open(false, true) < 0) return kExitFailure;
    // The page shows the channels of installed devices only.
    TInUnitV4* channel = s.Bundle().Units().FindInputById(id, false);
    if (!channel || channel->Deleted()) {
        Fail(trf("There is no channel %d.", id));
        return kExitFailure;
    }
    const TChannelSettings settings{o.name, o.unit, o.min, o.max};
    TChannelValue refused = TChannelValue::None;
    const TStoreResult result = ApplyDeviceChange(channel->Device(), [&] {
        refused = ApplyChannelSettings(*channel, settings);
        return refused == TChannelValue::None;
    });
    switch (result.outcome) {
        case TStoreResult::Stored:
            return kExitOk;
        case TStoreResult::Refused: {
            const bool min = refused == TChannelValue::Min;
            Fail(trf("The value of \"%s\" is not a number: \"%s\"",
                     (min ? tr("Min value") : tr("Max value")).c_str(), (min ? *o.min : *o.max).c_str()));
            return kExitFailure;
        }
        case TStoreResult::NotStored:
            break;  // the event log has said why
    }
    return kExitFailure;
}

int RunDeviceRemove(Session& s, const std::string& text) {
    std::int32_t id = 0;
    if (!ParseIdentifier(text, id)) {
        Fail(trf("\"%s\" is not a device identifier.", text.c_str()));
        return kExitFailure;
    }
    if (s.Open(false, true) < 0) return kExitFailure;
    TUnitV4* device = s.Bundle().Units().FindById(id);
    if (!device || device->Deleted()) {
        Fail(trf("There is no device %d.", id));
        return kExitFailure;
    }
    const int groups = GroupsWithMembersOf(s.Bundle(), *device);
    // The event log has said why when it fails; nothing changed then.
    if (!RemoveDevice(s.Bundle(), *device).Ok()) return kExitFailure;
    if (groups > 0) std::printf("%s\n", trf("Its channels are taken out of %d group(s).", groups).c_str());
    return kExitOk;
}

}  // namespace

void AddChannelCommands(CLI::App& app) {
    // Option values live as long as the program: the actions run after parsing.
    static ChannelSetOptions set;
    auto* channelSet = app.add_subcommand(
        "channel-set", tr("Set a channel's name, unit and range, as the device settings page sets them"));
    channelSet->add_option("CHANNEL", set.channel, tr("Channel identifier (IDLogDev)"))->required();
    channelSet->add_option("--name", set.name, tr("Channel name"));
    channelSet->add_option("--unit", set.unit, tr("Channel unit"));
    channelSet->add_option("--min", set.min, tr("Range minimum"));
    channelSet->add_option("--max", set.max, tr("Range maximum"));
    OnCommand(channelSet, [](Session& s) { return RunChannelSet(s, set); });

    static std::string device;
    auto* deviceRemove = app.add_subcommand(
        "device-remove", tr("Remove a device; its records stay, and a scan that finds it can bring it back"));
    deviceRemove->add_option("DEVICE", device, tr("Device identifier (IDPhDev)"))->required();
    OnCommand(deviceRemove, [](Session& s) { return RunDeviceRemove(s, device); });
}

}  // namespace quillo::cli
