/*
 * Walks every device's inputs once, sorting each channel into a live list or a deleted list, then
 * appends the deleted list to the live one.
 */
#include "ReportChannels.h"

#include "model/Bundle.h"

namespace quillo {

bool ChannelShownDeleted(const TInUnitV4& channel) {
    return channel.Deleted() || channel.Device().Deleted();
}

std::vector<TInUnitV4*> ReportableChannels(TMainDBParamsV4& bundle) {
    std::vector<TInUnitV4*> live;
    std::vector<TInUnitV4*> deleted;
    for (TUnitV4* device : bundle.Units().Devices(true)) {
        for (const auto& channel : device->AllInputs()) {
            // The deleted test comes first, so a disabled channel of a removed logger is still
            // kept.
            if (ChannelShownDeleted(*channel))
                deleted.push_back(channel.get());
            else if (!channel->Disabled())
                live.push_back(channel.get());
        }
    }
    live.insert(live.end(), deleted.begin(), deleted.end());
    return live;
}

}  // namespace quillo
