/*
 * Checks run in order (the name, then the command's program, then each address), and only the
 * first problem found is returned.
 */
#include "AlarmDefCheck.h"

#include <algorithm>

#include "core/Tr.h"

namespace quillo {

bool IsMailAddress(std::string_view address) {
    if (address.empty() || address.front() == '-' || address.find('@') == std::string_view::npos)
        return false;
    return std::none_of(address.begin(), address.end(), [](char c) {
        // The cast keeps bytes above 0x7F, as in UTF-8 addresses, from reading as negative and
        // being refused.
        const auto u = static_cast<unsigned char>(c);
        return u <= 0x20 || u == 0x7F;
    });
}

std::string AlarmDefProblem(const TalarmDef& def) {
    if (def.Name.empty()) return tr("An alarm needs a name.");
    if (!def.Command.empty() && def.Command.front().empty())
        return tr("The command of an alarm needs a program.");
    for (const std::string& address : def.Mail)
        if (!IsMailAddress(address)) return trf("\"%s\" is not an e-mail address.", address.c_str());
    return {};
}

}  // namespace quillo
