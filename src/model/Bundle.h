#pragma once

// The configuration bundle: owns the main database object, the parameters, the device lists,
// the groups and the alarm list. Created and freed by the controller (or quillo-cli); every
// thread and view holds a plain reference. Thread rules are those of the parts it owns.

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "model/Alarms.h"
#include "model/Groups.h"
#include "model/Params.h"
#include "model/TypeCatalog.h"
#include "model/Units.h"
#include "storage/MainDB.h"

namespace quillo {

class TMainDBParamsV4 {
public:
    // dataDir: the normalised data directory (absolute, ending in "/").
    TMainDBParamsV4(const TTypeListV4& types, std::string dataDir, bool noMinTimeout);
    ~TMainDBParamsV4();
    TMainDBParamsV4(const TMainDBParamsV4&) = delete;
    TMainDBParamsV4& operator=(const TMainDBParamsV4&) = delete;

    enum class OpenResult { Opened, Created, Failed };
    // Opens main.mdb in the data directory, or creates it when there is none. An existing file
    // that cannot be opened (for example one that is not ours) is never replaced: Failed, with
    // the reason in Database().LastError().
    OpenResult OpenOrCreate();
    // Parameters, devices, groups, alarm definitions; 0 or -1.
    int LoadAll();

    const std::string& DataDir() const { return dataDir_; }
    std::string MainDBPath() const { return dataDir_ + kMainDBFileName; }
    const TTypeListV4& Types() const { return types_; }
    TmainDB& Database() { return *db_; }
    TParams& Params() { return *params_; }
    TUnitListV4& Units() { return *units_; }
    TUnitListV4& ScannedUnits() { return *scanned_; }
    TGroups& Groups() { return *groups_; }
    TalarmsList& AlarmDefs() { return *alarms_; }

    bool IsDataFileKnown(std::int32_t serial, std::int32_t readTime) {
        return db_->IsDataFileKnown(serial, readTime);
    }
    bool AddDataFile(std::int32_t serial, std::int32_t readTime) {
        return db_->AddDataFile(serial, readTime);
    }

private:
    std::string dataDir_;
    const TTypeListV4& types_;
    std::unique_ptr<TmainDB> db_;
    std::unique_ptr<TParams> params_;
    std::unique_ptr<TUnitListV4> units_;
    std::unique_ptr<TUnitListV4> scanned_;
    std::unique_ptr<TGroups> groups_;
    std::unique_ptr<TalarmsList> alarms_;
};

// What a change of the stored configuration came to. Whenever it is not Stored, memory shows
// what is stored (Refused: the change itself stopped; what it changed so far stays for the user
// to correct, nothing was stored).
struct TStoreResult {
    enum Outcome { Stored, Refused, NotStored };
    Outcome outcome = Stored;
    std::string error;  // NotStored: the database's reason
    bool Ok() const { return outcome == Stored; }
};

// The device page's "Apply": change (false when it refused a value) is made in memory, then the
// device is stored; when the store fails, the device and its channels go back to their stored
// state and the event log says why.
TStoreResult ApplyDeviceChange(TUnitV4& device, const std::function<bool()>& change);

// Removes the device: it is stored removed first, and only then marked removed in memory and
// taken out of the groups (their stored rows stay, for a later return of the device). When the
// store fails nothing changes, and the event log says why.
TStoreResult RemoveDevice(TMainDBParamsV4& bundle, TUnitV4& device);

// How many groups have channels of the device as members.
int GroupsWithMembersOf(TMainDBParamsV4& bundle, const TUnitV4& device);

// A removed device brought back, in two steps around the transaction that stores it (made
// before that transaction begins, on the thread that runs it): Store
// writes its rows with the channels its removal marked (their identifiers kept, so the month
// files' records are its own again) at its new address, and deletes the kept group memberships
// for which their groups have no room left; Take then brings memory in line (device, channels,
// group members) and writes the event-log line. Take only after the transaction was committed.
class TDeviceRestore {
public:
    TDeviceRestore(TMainDBParamsV4& bundle, TUnitV4& removed, std::int32_t address);
    int Store();
    void Take();
    TUnitV4& Device() const { return device_; }

private:
    TMainDBParamsV4& bundle_;
    TUnitV4& device_;
    TUnitRows rows_;
    std::vector<std::pair<TGroup*, TInUnitV4*>> members_;        // memberships that come back
    std::vector<std::pair<std::int32_t, std::int32_t>> excess_;  // (group, channel) rows without room
};

}  // namespace quillo
