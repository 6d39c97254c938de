#include "app/PortSetting.h"

#include "comm/RtuFrame.h"
#include "core/Tr.h"
#include "model/Params.h"

namespace quillo {

bool IsNoPortText(const std::string& text) {
    return text.empty() || text == "none" || text == kNoPortEntry;
}

TPortSetting PortSetting(const std::string& path) {
    // The flag goes first when the port is cleared and follows the path when one is set, so that
    // a reader never finds the flag without its path.
    if (path.empty()) return {{{"COMPort", "0"}, {"PortName", ""}}, {}};
    TPortSetting setting;
    PortAddress address;
    if (!ParsePortName(path, address)) {
        setting.error = tr("A network port is written tcp://HOST:PORT or mbtcp://HOST:PORT.");
        return setting;
    }
    const auto checked = TParams::Validate("PortName", path, setting.error);
    if (checked) setting.changes = {{"PortName", *checked}, {"COMPort", "1"}};
    return setting;
}

bool PortHasBaudRate(const std::string& portName) {
    return !IsNetworkPortName(portName);
}

bool StoreInOrder(const std::vector<TParamChange>& changes,
                  const std::function<bool(const TParamChange&)>& store) {
    for (const TParamChange& change : changes)
        if (!store(change)) return false;
    return true;
}

}  // namespace quillo
