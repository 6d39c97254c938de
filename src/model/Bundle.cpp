#include "Bundle.h"

#include <filesystem>

namespace quillo {

TMainDBParamsV4::TMainDBParamsV4(const TTypeListV4& types, std::string dataDir, bool noMinTimeout)
    : dataDir_(std::move(dataDir)), types_(types), db_(std::make_unique<TmainDB>()) {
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
    if (std::filesystem::exists(path, ec)) return OpenResult::Failed;  // keep OpenDB's reason
    return db_->CreateDB(path) == 0 ? OpenResult::Created : OpenResult::Failed;
}

int TMainDBParamsV4::LoadAll() {
    int result = params_->Load();
    if (units_->LoadAll() != 0) result = -1;
    if (groups_->LoadAll() != 0) result = -1;
    return result;
}

}  // namespace quillo
