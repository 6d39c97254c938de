// quillo-cli commands over the alarms: definitions with their actions, attaching them to a
// channel's statuses (the channel's alarm settings, stored as the XML the channel already keeps),
// the list of alarm episodes and their acknowledgement.

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "CliCommon.h"
#include "app/AlarmDefCheck.h"
#include "app/AlarmWatch.h"
#include "core/DateTime.h"
#include "core/Numbers.h"
#include "core/Tr.h"

namespace quillo::cli {
namespace {

// What alarm-define's --command took from the command line, before the parser saw it.
std::optional<std::vector<std::string>>& VerbatimCommand() {
    // Filled by TakeVerbatimCommand before the parser runs and read by RunDefine afterwards; stays
    // empty when alarm-define was given no --command.
    static std::optional<std::vector<std::string>> command;
    return command;
}

struct DefineOptions {
    std::string name;
    bool notify = false;
    std::vector<std::string> mail;
};

int RunDefine(Session& s, const DefineOptions& o) {
    TalarmDef def;
    def.Name = o.name;
    def.Notify = o.notify;
    if (VerbatimCommand()) def.Command = *VerbatimCommand();
    def.Mail = o.mail;
    // The definition is checked before the data directory is opened, so bad input ends with the
    // usage status without touching main.mdb.
    if (const std::string problem = AlarmDefProblem(def); !problem.empty()) {
        Fail(problem);
        return kExitUsage;
    }
    if (s.Open(false, true) < 0) return kExitFailure;
    if (s.Bundle().Database().InsertAlarmDef(def) != 0) {
        Fail(trf("Cannot store alarm %s: %s", def.Name.c_str(), s.Bundle().Database().LastError().c_str()));
        return kExitFailure;
    }
    // The identifier printed is the one that InsertAlarmDef left in def.
    std::printf("%d\n", def.ID);
    return kExitOk;
}

int RunAttach(Session& s, const std::string& channelText, const std::string& statusWord,
              const std::string& alarmText) {
    std::int32_t channelId = 0, alarmId = 0;
    if (!ParseIdentifier(channelText, channelId)) {
        Fail(trf("\"%s\" is not a channel identifier.", channelText.c_str()));
        return kExitFailure;
    }
    const std::optional<std::int32_t> status = AlarmStatusFromWord(statusWord);
    if (!status) {
        Fail(
            trf("\"%s\" is not a status that can alarm; it is one of noreply, below, above, flag64, "
                "flag128 and flag192.",
                statusWord.c_str()));
        // An unknown status word is a usage error (status 2), while malformed identifiers end with
        // the general failure status.
        return kExitUsage;
    }
    if (!ParseInt32(alarmText, alarmId)) {
        Fail(trf("\"%s\" is not an alarm identifier.", alarmText.c_str()));
        return kExitFailure;
    }
    if (s.Open(false, true) < 0) return kExitFailure;
    TInUnitV4* channel = s.Bundle().Units().FindInputById(channelId, false);
    // A channel marked deleted is treated as missing.
    if (!channel || channel->Deleted()) {
        Fail(trf("There is no channel %d.", channelId));
        return kExitFailure;
    }
    if (!s.Bundle().AlarmDefs().Find(alarmId)) {
        Fail(trf("There is no alarm %d.", alarmId));
        return kExitFailure;
    }
    // Attached already: the settings stay as they are stored.
    if (channel->Alarms().AddAlarm(*status, alarmId) != 0) return kExitOk;
    std::string xml;
    // The channel's whole alarm settings are written out and stored, not just the new status–alarm
    // pair.
    TinUnitAlarmXMLstor::WriteAlarms(channel->Alarms(), xml);
    if (s.Bundle().Database().SaveAlarms(channelId, xml) != 0) {
        Fail(trf("The settings of %s could not be stored: %s", channel->Name().c_str(),
                 s.Bundle().Database().LastError().c_str()));
        return kExitFailure;
    }
    return kExitOk;
}

std::string TimeText(TDateTime t) {
    // A zero time means not set and prints as an empty field, so an episode still open shows
    // nothing in the closed and acknowledged columns while every row keeps six tab-separated
    // fields.
    return t == 0 ? std::string() : FormatDateTime("yyyy-mm-dd hh:nn:ss", t);
}

int RunList(Session& s, bool active, const std::string& from, const std::string& to) {
    TalarmEpisodeFilter filter;
    filter.activeOnly = active;
    // Pairs each option's text with the filter bound it sets; an empty text leaves that bound at
    // 0, meaning no limit.
    for (const auto& [text, time] : {std::pair{&from, &filter.from}, std::pair{&to, &filter.to}}) {
        if (text->empty()) continue;
        const std::optional<TDateTime> t = TextToDateTime(*text);
        if (!t) {
            Fail(trf("\"%s\" is not a time; write \"yyyy-mm-dd hh:nn:ss\".", text->c_str()));
            return kExitUsage;
        }
        *time = *t;
    }
    // The order is checked only when both bounds were given.
    if (filter.from != 0 && filter.to != 0 && filter.from > filter.to) {
        Fail(trf("The period starts (%s) after it ends (%s).", from.c_str(), to.c_str()));
        return kExitUsage;
    }
    if (s.Open(false) < 0) return kExitFailure;
    std::vector<TalarmEpisode> episodes;
    if (s.Bundle().Database().LoadAlarmEpisodes(filter, episodes) != 0) {
        Fail(trf("Cannot read the alarms: %s", s.Bundle().Database().LastError().c_str()));
        return kExitFailure;
    }
    for (const TalarmEpisode& e : episodes)
        std::printf("%lld\t%d\t%s\t%s\t%s\t%s\n", static_cast<long long>(e.ID), e.ChannelID,
                    AlarmStatusWord(e.Status).c_str(), TimeText(e.Opened).c_str(), TimeText(e.Closed).c_str(),
                    TimeText(e.Acked).c_str());
    return kExitOk;
}

int RunAck(Session& s, const std::string& idText) {
    std::int64_t id = 0;
    if (!ParseInt64(idText, id)) {
        Fail(trf("\"%s\" is not an alarm episode identifier.", idText.c_str()));
        return kExitFailure;
    }
    if (s.Open(false, true) < 0) return kExitFailure;
    // 0 means acknowledged now and 1 means acknowledged earlier, both success; any other result is
    // a failure whose message is the database's last error, or "no such episode" when that is
    // empty.
    switch (AcknowledgeAlarmEpisode(s.Bundle().Database(), id)) {
        case 0:
            return kExitOk;
        case 1:
            std::printf(
                "%s\n",
                trf("Alarm episode %lld was acknowledged already.", static_cast<long long>(id)).c_str());
            return kExitOk;
        default:
            break;
    }
    const std::string error = s.Bundle().Database().LastError();
    Fail(error.empty() ? trf("There is no alarm episode %lld.", static_cast<long long>(id)) : error);
    return kExitFailure;
}

}  // namespace

bool TakeVerbatimCommand(std::vector<std::string>& args, std::size_t commandAt, std::string& error) {
    // Only alarm-define's, from its first --command up to the first lone "--" after it.
    if (commandAt >= args.size() || args[commandAt] != "alarm-define") return true;
    const auto option =
        std::find(args.begin() + static_cast<std::ptrdiff_t>(commandAt), args.end(), "--command");
    if (option == args.end()) return true;
    const auto end = std::find(option + 1, args.end(), "--");
    // Both a missing "--" and a "--" right after --command (no program) are refused.
    if (end == args.end() || end == option + 1) {
        error = tr("--command needs a program, its arguments and a lone \"--\" after them.");
        return false;
    }
    VerbatimCommand() = std::vector<std::string>(option + 1, end);
    // Removes --command through its closing "--", so the parser sees none of the program's
    // arguments.
    args.erase(option, end + 1);
    return true;
}

void AddAlarmCommands(CLI::App& app) {
    // Option values live as long as the program: the actions run after parsing.
    static DefineOptions define;
    auto* defineCmd = app.add_subcommand(
        "alarm-define", tr("Define an alarm and its actions; prints the new definition's identifier"));
    defineCmd->add_option("NAME", define.name, tr("Alarm name"))->required();
    defineCmd->add_flag("--notify", define.notify, tr("Show a desktop notification"));
    // Taken from the command line before parsing (TakeVerbatimCommand): declared for the help only.
    defineCmd->add_flag("--command")
        ->description(tr("Run PROGRAM with its arguments, as given up to a lone \"--\" (no shell)"));
    defineCmd->add_option("--mail", define.mail, tr("Send an e-mail to this address (may be repeated)"))
        ->allow_extra_args(false);
    OnCommand(defineCmd, [](Session& s) { return RunDefine(s, define); });

    // Static like define: the lambdas capture nothing and read these after parsing has filled
    // them.
    static std::string channel, status, alarm;
    auto* attach = app.add_subcommand("alarm-attach", tr("Attach an alarm to a status of a channel"));
    attach->add_option("CHANNEL", channel, tr("Channel identifier (IDLogDev)"))->required();
    attach->add_option("STATUS", status, tr("noreply, below, above, flag64, flag128 or flag192"))->required();
    attach->add_option("ALARM-ID", alarm, tr("Alarm identifier (from alarm-define)"))->required();
    OnCommand(attach, [](Session& s) { return RunAttach(s, channel, status, alarm); });

    static bool active = false;
    static std::string from, to;
    auto* list =
        app.add_subcommand("alarms", tr("List the alarm episodes: the active ones first, then the others"));
    list->add_flag("--active", active, tr("Only the active ones"));
    list->add_option("--from", from, tr("Those active at or after this time (yyyy-mm-dd hh:nn:ss)"));
    list->add_option("--to", to, tr("Those active at or before this time (yyyy-mm-dd hh:nn:ss)"));
    OnCommand(list, [](Session& s) { return RunList(s, active, from, to); });

    static std::string episode;
    auto* ack = app.add_subcommand("alarm-ack", tr("Acknowledge an alarm episode"));
    ack->add_option("ID", episode, tr("Alarm episode identifier (from alarms)"))->required();
    OnCommand(ack, [](Session& s) { return RunAck(s, episode); });
}

}  // namespace quillo::cli
