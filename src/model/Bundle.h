#pragma once

// The configuration bundle: owns the main database object, the parameters, the device lists,
// the groups and the alarm list. Created and freed by the controller (or quillo-cli); every
// thread and view holds a plain reference. Thread rules are those of the parts it owns.

#include <memory>
#include <string>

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
    // Parameters, devices, groups; 0 or -1.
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

}  // namespace quillo
