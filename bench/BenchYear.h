#pragma once

// The year of data the report and graph benchmarks share: three loggers of four channels each,
// one row a minute per logger over 2011 in twelve month files, and main.mdb with the loggers and
// the group of their twelve inputs.

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "BenchCommon.h"
#include "core/DateTime.h"
#include "model/Bundle.h"
#include "model/TypeCatalog.h"
#include "storage/MeasFile.h"
#include "storage/Sqlite.h"

namespace quillo::bench {

constexpr int kYearDevices = 3;
constexpr int kYear = 2011;
constexpr char kYearGroupName[] = "bench";

inline TDateTime YearStart() {
    return EncodeDate(kYear, 1, 1);
}
inline TDateTime YearEnd() {
    return EncodeDateTime(kYear, 12, 31, 23, 59, 59);
}

// Writes the month files with one prepared INSERT each. Values wander so that lines are not
// flat, with an out-of-range stretch now and then; with hourlyDrift the third channel also
// climbs through the hours of each day.
inline void FillYearMonthFiles(const std::filesystem::path& dir, bool hourlyDrift) {
    for (int month = 1; month <= 12; ++month) {
        const TDateTime first = EncodeDate(kYear, month, 1);
        const int minutes = DaysInMonth(kYear, month) * 1440;
        auto db = BeginMonthFile(dir / MonthFileName(first));
        sqlite3* h = db->getHandle();
        std::string error;
        {
            SqliteStmt ins = PrepareStmt(h, kMeasureInsertSql, error);
            Check(ins != nullptr, error);
            for (int i = 0; i < minutes; ++i) {
                const TDateTime date = first + i / 1440.0;
                for (int d = 1; d <= kYearDevices; ++d) {
                    TDBMeasRec rec;
                    rec.MeasDate = date;
                    rec.IDDev = static_cast<std::int16_t>(d);
                    rec.IDCh = 0x000F;
                    const int third = -d * 10 + (hourlyDrift ? (i / 60) % 24 : 0);
                    SetMeasData(
                        rec,
                        {static_cast<std::int16_t>(200 + i % 100), static_cast<std::int16_t>(i % 1000),
                         static_cast<std::int16_t>(third), static_cast<std::int16_t>(i % 1200)},
                        0x0055);
                    InsertRow(ins.get(), rec);
                }
            }
        }
        Check(sqlite3_exec(h, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK, "commit");
    }
}

struct YearFixture {
    std::unique_ptr<TTypeListV4> types = TTypeListV4::BuildTypes();
    std::unique_ptr<TMainDBParamsV4> bundle;

    // Opens (or, with create, makes) main.mdb with the three loggers and the group of their inputs.
    YearFixture(const std::filesystem::path& dir, bool create) {
        bundle = std::make_unique<TMainDBParamsV4>(*types, dir.string() + "/", false);
        Check(bundle->OpenOrCreate() != TMainDBParamsV4::OpenResult::Failed, "main.mdb");
        if (create) {
            for (int d = 1; d <= kYearDevices; ++d) {
                TUnitV4& u = bundle->Units().AddNew(types->TypeById(5), d);
                for (const auto& in : u.AllInputs()) in->SetRange(0, 50);
            }
            Check(bundle->Units().StoreAll() == 0, "devices");
            TGroup& g = bundle->Groups().CreateGroup(kYearGroupName);
            for (TInUnitV4* c : bundle->Units().AllInputs()) g.AddMember(*c);
            Check(g.Store() == 0, "group");
        } else {
            Check(bundle->LoadAll() == 0, "load");
        }
    }
    TGroup& Group() { return *bundle->Groups().FindByName(kYearGroupName); }
};

}  // namespace quillo::bench
