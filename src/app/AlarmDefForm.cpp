/*
 * Converts between a stored alarm definition and the form's editable texts, and stores what the
 * form yields. From splits the command into its program and newline-joined arguments. Def reverses
 * this, reusing the stored command as it was when neither text was changed. SaveAlarmDef checks
 * the definition with AlarmDefProblem, inserts or updates it, then refreshes the definition list;
 * when that reload fails, it patches the list in memory instead.
 */
#include "AlarmDefForm.h"

#include <algorithm>

#include "app/AlarmDefCheck.h"
#include "core/Tr.h"
#include "model/Alarms.h"
#include "storage/MainDB.h"

namespace quillo {

namespace {

constexpr std::string_view kSpace = " \t\r\n\v\f";

// Text of white space only gives ""; otherwise the slice from the first to the last non-space
// character is kept, so "  ab \n" gives "ab".
std::string Trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(kSpace);
    if (first == std::string_view::npos) return {};
    return std::string(text.substr(first, text.find_last_not_of(kSpace) - first + 1));
}

}  // namespace

std::vector<std::string> TextLines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    // The <= lets a trailing newline produce a final empty line, which the loop below drops:
    // "a\nb\n" gives "a","b","" and then "a","b". An empty text gives one empty line and then
    // none.
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        lines.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
}

std::string JoinLines(const std::vector<std::string>& lines) {
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) text += '\n';
        text += lines[i];
    }
    return text;
}

TalarmDefForm TalarmDefForm::From(const TalarmDef& def) {
    TalarmDefForm form;
    form.id = def.ID;
    form.name = def.Name;
    form.notify = def.Notify;
    if (!def.Command.empty()) {
        form.program = def.Command.front();
        form.arguments = JoinLines({def.Command.begin() + 1, def.Command.end()});
        form.storedCommand = def.Command;
    }
    form.addresses = JoinLines(def.Mail);
    return form;
}

TalarmDef TalarmDefForm::Def() const {
    TalarmDef def;
    def.ID = id;
    def.Name = Trimmed(name);
    def.Notify = notify;
    std::vector<std::string> args = TextLines(arguments);
    // When program and arguments are exactly as From showed them, the stored vector is reused. An
    // argument holding a line break, or an empty last argument, which TextLines would split or
    // drop, then survives edits to the other fields.
    if (!storedCommand.empty() && program == storedCommand.front() &&
        arguments == JoinLines({storedCommand.begin() + 1, storedCommand.end()})) {
        def.Command = storedCommand;
    } else if (!program.empty() || !args.empty()) {
        def.Command.push_back(program);
        def.Command.insert(def.Command.end(), args.begin(), args.end());
    }
    for (const std::string& line : TextLines(addresses))
        if (std::string address = Trimmed(line); !address.empty()) def.Mail.push_back(std::move(address));
    return def;
}

std::string AlarmActionsSummary(const TalarmDef& def) {
    std::vector<std::string> parts;
    if (def.Notify) parts.push_back(tr("desktop notification"));
    if (!def.Command.empty()) parts.push_back(trf("command %s", def.Command.front().c_str()));
    if (!def.Mail.empty()) {
        std::string to;
        for (const std::string& address : def.Mail) to += (to.empty() ? "" : ", ") + address;
        parts.push_back(trf("mail to %s", to.c_str()));
    }
    if (parts.empty()) return tr("event log only");
    std::string text;
    for (const std::string& part : parts) text += (text.empty() ? "" : "; ") + part;
    return text;
}

int ReloadAlarmDefs(TmainDB& db, TalarmsList& list) {
    std::vector<TalarmDef> defs;
    if (db.LoadAlarmDefs(defs) != 0) return -1;
    list.Replace(std::move(defs));
    return 0;
}

std::string SaveAlarmDef(const TalarmDefForm& form, TmainDB& db, TalarmsList& list, std::int32_t* savedId) {
    TalarmDef def = form.Def();
    if (std::string problem = AlarmDefProblem(def); !problem.empty()) return problem;
    const int result = def.ID > 0 ? db.UpdateAlarmDef(def) : db.InsertAlarmDef(def);
    if (result != 0) return trf("The alarm could not be stored: %s", db.LastError().c_str());
    // The engine looks definitions up in the list each time it acts: the next action uses these.
    if (ReloadAlarmDefs(db, list) != 0) {
        // Stored, but not read back: the list takes the definition as it was stored.
        std::vector<TalarmDef> defs = list.Items();
        // The entry with the same ID is overwritten; a definition the list never had, such as a
        // new one, is appended.
        const auto same =
            std::find_if(defs.begin(), defs.end(), [&def](const TalarmDef& d) { return d.ID == def.ID; });
        if (same != defs.end())
            *same = def;
        else
            defs.push_back(def);
        list.Replace(std::move(defs));
    }
    if (savedId) *savedId = def.ID;
    return {};
}

}  // namespace quillo
