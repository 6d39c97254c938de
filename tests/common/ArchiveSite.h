#pragma once

// A data directory for tests of reports from the central archive: one logger of three channels
// ("<name> 1" to "<name> 3", unit °C) in a group called <name>, one-minute records of it in its
// month file, and the steps that put it on a server (set up, join, forward) or join it as a
// reader. Every step returns what failed, empty on success, so that any test framework can check it.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "archive/ArchiveForward.h"
#include "archive/ArchiveJoin.h"
#include "archive/ArchiveSchema.h"
#include "archive/Pg.h"
#include "common/TestFiles.h"
#include "model/Bundle.h"
#include "storage/MeasFile.h"
#include "storage/MeasRec.h"
#include "storage/Sqlite.h"

namespace quillo::testutil {

class ArchiveSite {
public:
    static constexpr int kLoggerType = 0x7A;

    ArchiveSite(const TTypeListV4& types, const std::string& name, std::int32_t serial)
        : dir_(std::make_unique<TempDir>("quillo-archive-site-")) {
        bundle_ = std::make_unique<TMainDBParamsV4>(types, dir_->path().string() + "/", false);
        if (bundle_->OpenOrCreate() != TMainDBParamsV4::OpenResult::Created) {
            problem_ = "main.mdb not made";
            return;
        }
        TUnitV4& device = bundle_->Units().AddFromTypeWord((3 << 8) | kLoggerType, 1);
        device.SetSerialNumber(serial);
        for (TInUnitV4* channel : device.Inputs()) {
            channels_.push_back(channel);
            channel->SetName(name + " " + std::to_string(channels_.size()));
            channel->SetUnit("°C");
        }
        if (bundle_->Units().StoreAll() != 0) problem_ = "units not stored";
        group_ = &bundle_->Groups().CreateGroup(name);
        for (TInUnitV4* channel : channels_) group_->AddMember(*channel);
        if (group_->Store() != 0) problem_ = "group not stored";
    }

    // Why the directory could not be made; empty when it was.
    const std::string& Problem() const { return problem_; }
    TMainDBParamsV4& Bundle() { return *bundle_; }
    const std::filesystem::path& Dir() const { return dir_->path(); }
    TGroup* Group() const { return group_; }

    // rows one-minute records from t0 (all in t0's month): channel 1 20.0, 20.1, …, channel 2
    // 0, 1, …, channel 3 5.
    std::string StoreRecords(TDateTime t0, int rows) {
        std::string error;
        const std::filesystem::path file = dir_->path() / MonthFileName(t0);
        if (CreateMeasureFile(file, error) < 0) return error;
        auto db = OpenSqlite(file, SqliteOpen::ReadWrite, error);
        if (!db) return error;
        SqliteStmt insert = PrepareStmt(db->getHandle(), kMeasureInsertSql, error);
        if (!insert) return error;
        for (int i = 0; i < rows; ++i) {
            TDBMeasRec rec;
            rec.MeasDate = t0 + i / 1440.0;
            rec.IDDev = static_cast<std::int16_t>(channels_[0]->IDLogDev() >> 16);
            rec.IDCh = 0x7;
            const std::vector<std::int16_t> words{static_cast<std::int16_t>(200 + i),
                                                  static_cast<std::int16_t>(i), 5};
            if (!SetMeasData(rec, words, 0x1)) return "record does not fit";
            BindMeasureRow(insert.get(), rec);
            if (sqlite3_step(insert.get()) != SQLITE_DONE) return sqlite3_errmsg(db->getHandle());
            sqlite3_reset(insert.get());
        }
        return {};
    }

    // Sets the archive up on the server (once per database), joins this directory as the site of
    // that name and forwards its records and configuration.
    std::string SetUpJoinAndForward(const std::string& server, const std::string& siteName) {
        {
            archive::PgConnection admin(server);
            if (std::string error = archive::SetupArchive(admin, {}); !error.empty()) return error;
        }
        if (std::string error = archive::JoinArchive(bundle_->Params(), server, siteName).error;
            !error.empty())
            return error;
        std::string error;
        std::optional<archive::PgConnection> conn = archive::ConnectJoined(*bundle_, error);
        if (!conn) return error;
        return archive::ForwardArchive(*bundle_, *conn).error;
    }
    // Joins this directory as a PC that only reads the sites' reports.
    std::string JoinAsReader(const std::string& server) {
        return archive::JoinArchiveAsReader(bundle_->Params(), server);
    }

private:
    std::unique_ptr<TempDir> dir_;
    std::unique_ptr<TMainDBParamsV4> bundle_;
    std::vector<TInUnitV4*> channels_;
    TGroup* group_ = nullptr;
    std::string problem_;
};

}  // namespace quillo::testutil
