/*
 * Builds and frees the configuration bundle and keeps stored devices and memory in step. Every
 * part is built over the one database object, and the groups over the installed device list. The
 * destructor undoes this in reverse after stopping the database. ApplyDeviceChange and
 * RemoveDevice store first and bring memory in line afterwards. TDeviceRestore splits a device's
 * return into Store, inside the transaction, and Take, after its commit.
 */
#include "Bundle.h"

#include <filesystem>

#include "core/Log.h"
#include "core/Tr.h"

namespace quillo {

TMainDBParamsV4::TMainDBParamsV4(const TTypeListV4& types, std::string dataDir, bool noMinTimeout)
    : dataDir_(std::move(dataDir)), types_(types), db_(std::make_unique<TmainDB>()) {
    // Built in the body once db_ exists, since each part takes its raw pointer. units_ comes
    // before groups_, which keep a reference to it.
    params_ = std::make_unique<TParams>(db_.get(), noMinTimeout);
    units_ = std::make_unique<TUnitListV4>(db_.get(), types_);
    scanned_ = std::make_unique<TUnitListV4>(db_.get(), types_);
    groups_ = std::make_unique<TGroups>(db_.get(), *units_);
    alarms_ = std::make_unique<TalarmsList>();
}

TMainDBParamsV4::~TMainDBParamsV4() {
    db_->StopAndWait();
    // Groups refer to channels of the installed list, so they go before the devices; the database
    // object outlives everything that stores through it.
    groups_.reset();
    scanned_.reset();
    units_.reset();
    params_.reset();
    alarms_.reset();
    db_.reset();
}

TMainDBParamsV4::OpenResult TMainDBParamsV4::OpenOrCreate() {
    const std::string path = MainDBPath();
    if (db_->OpenDB(path, false) == 0) return OpenResult::Opened;
    std::error_code ec;
    // An existing file that will not open is left untouched, with OpenDB's reason kept. exists
    // gives false on an error, so a path it cannot check leads to a create attempt.
    if (std::filesystem::exists(path, ec)) return OpenResult::Failed;  // keep OpenDB's reason
    return db_->CreateDB(path) == 0 ? OpenResult::Created : OpenResult::Failed;
}

int TMainDBParamsV4::LoadAll() {
    // Each part is loaded even after another fails. The result is -1 if any part failed, else what
    // Params' Load returned.
    int result = params_->Load();
    if (units_->LoadAll() != 0) result = -1;
    if (groups_->LoadAll() != 0) result = -1;
    std::vector<TalarmDef> defs;
    if (db_->LoadAlarmDefs(defs) != 0) result = -1;
    alarms_->Replace(std::move(defs));
    return result;
}

TStoreResult ApplyDeviceChange(TUnitV4& device, const std::function<bool()>& change) {
    // Copied before the change so that a failed store can put the device and its channels back
    // with TakeRows.
    const TUnitRows stored = device.Rows();
    if (!change()) return {TStoreResult::Refused, {}};
    if (device.Store() == 0) return {};
    TStoreResult result{TStoreResult::NotStored,
                        device.Database() ? device.Database()->LastError() : std::string()};
    device.TakeRows(stored);
    AddLogEntry(
        trf("The settings of %s could not be stored: %s", device.Name().c_str(), result.error.c_str()), 0);
    return result;
}

TStoreResult RemoveDevice(TMainDBParamsV4& bundle, TUnitV4& device) {
    const TUnitRows removed = device.DeletedRows();
    // Stored before memory changes, so a failure leaves the device and the groups as they were.
    if (device.StoreRows(removed) != 0) {
        TStoreResult result{TStoreResult::NotStored, bundle.Database().LastError()};
        AddLogEntry(trf("%s could not be removed: %s", device.Name().c_str(), result.error.c_str()), 0);
        return result;
    }
    device.TakeRows(removed);
    bundle.Groups().DropDeletedMembers();
    return {};
}

int GroupsWithMembersOf(TMainDBParamsV4& bundle, const TUnitV4& device) {
    int count = 0;
    for (const TGroup* g : bundle.Groups().Groups()) {
        for (const TInUnitV4* channel : device.Inputs(false, true)) {
            if (g->HasMember(channel->IDLogDev())) {
                ++count;
                // Each group counts once, however many of the device's channels it holds.
                break;
            }
        }
    }
    return count;
}

TDeviceRestore::TDeviceRestore(TMainDBParamsV4& bundle, TUnitV4& removed, std::int32_t address)
    : bundle_(bundle), device_(removed), rows_(removed.RestoredRows(address)) {
    // Planned before the store's transaction: the groups' lock is never taken inside it.
    TmainDB& db = bundle_.Database();
    for (TGroup* g : bundle_.Groups().Groups()) {
        // Free member slots; min keeps the unsigned subtraction from wrapping when a group holds
        // more than the maximum. With a maximum of 10 and 8 members, two memberships return and a
        // third goes to excess_.
        std::size_t room = kMaxGroupMembers - std::min(kMaxGroupMembers, g->Count());
        std::vector<std::int32_t> ids;
        TmainDBCursorPtr cursor = db.OpenGroupDevsCursor(g->ID());
        std::int32_t id = 0;
        for (int r = db.FirstGroupDev(cursor, id); r == 0; r = db.NextGroupDev(cursor, id)) ids.push_back(id);
        for (std::int32_t idLogDev : ids) {
            // A stored membership of a channel not on this device is neither restored nor deleted.
            for (const auto& in : device_.AllInputs()) {
                if (in->IDLogDev() != idLogDev) continue;
                if (room > 0) {
                    --room;
                    members_.emplace_back(g, in.get());
                } else {
                    excess_.emplace_back(g->ID(), idLogDev);
                }
            }
        }
    }
}

int TDeviceRestore::Store() {
    // Stops at the first failed write.
    if (device_.StoreRows(rows_) != 0) return -1;
    for (const auto& [group, idLogDev] : excess_)
        if (bundle_.Database().DeleteGroupDev(group, idLogDev) != 0) return -1;
    return 0;
}

void TDeviceRestore::Take() {
    device_.TakeRows(rows_);
    // Added as stored, since their rows were kept when the device was removed.
    for (auto& [group, channel] : members_) group->AddMember(*channel, true);
    AddLogEntry(trf("%s has been brought back with its channels, records and group memberships.",
                    device_.Name().c_str()));
}

}  // namespace quillo
