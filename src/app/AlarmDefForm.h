#pragma once

// An alarm definition as the desktop form holds it while the user types, and what the form's
// texts become: the command's program and arguments kept exactly as typed (one argument a line,
// nothing split at spaces, no quotes taken away), the addresses one a line. Storing checks the
// definition as every other maker does and refreshes the configuration's definition list, so
// that the channels offer it and the alarm engine acts with it from then on.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "storage/AlarmRecords.h"

namespace quillo {

class TalarmsList;
class TmainDB;

// The lines of a text ("\n" between them). Empty lines at the end are dropped (the newline after
// the last one, a few Enters too many); an empty line among others is a line of its own.
std::vector<std::string> TextLines(std::string_view text);
// The lines again, "\n" between them.
std::string JoinLines(const std::vector<std::string>& lines);

struct TalarmDefForm {
    std::int32_t id = 0;  // 0: a new definition
    std::string name;
    bool notify = false;
    std::string program;
    std::string arguments;  // one a line
    std::string addresses;  // one a line
    // The command as stored when the form was filled from a definition: one the lines cannot show
    // (an argument holding a line break, an empty last argument, made on the command line) is
    // kept as it was while its program and arguments are left as shown.
    std::vector<std::string> storedCommand;

    static TalarmDefForm From(const TalarmDef& def);
    // The definition the form stands for: the name without white space around it; a command when
    // a program or an argument is given; addresses without white space around them, empty lines
    // left out.
    TalarmDef Def() const;
};

// What the list of definitions shows of one's actions, translated ("event log only" when it
// has no other).
std::string AlarmActionsSummary(const TalarmDef& def);

// The definition list read anew from main.mdb (those made meanwhile by another program too);
// 0, or -1 with the list left as it was.
int ReloadAlarmDefs(TmainDB& db, TalarmsList& list);

// Checks the form's definition (AlarmDefProblem), stores it (new or changed) and reloads the
// definition list from the database. "" when stored (savedId: its identifier), else why not;
// nothing is stored when the check refuses.
std::string SaveAlarmDef(const TalarmDefForm& form, TmainDB& db, TalarmsList& list,
                         std::int32_t* savedId = nullptr);

}  // namespace quillo
