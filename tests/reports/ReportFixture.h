#pragma once

// A fresh data directory with main.mdb, installed loggers and month files written by the real
// writer, and helpers that run the real generator and read its report file back.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "../storage/MeasTestUtil.h"
#include "core/Event.h"
#include "model/Bundle.h"
#include "model/TypeCatalog.h"
#include "reports/ReportFile.h"
#include "reports/ReportGen.h"

namespace quillo::test {

struct Cell {
    bool valid = false;
    double value = 0;
    std::int32_t status = 0;
};
struct ReportRow {
    TDateTime date = 0;
    std::vector<Cell> cells;
};

class ReportTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Report files go to a private temporary directory, so tests can see exactly which
        // ones exist. No other thread runs while the environment changes.
        const char* old = std::getenv("TMPDIR");
        if (old) oldTmp_ = old;
        hadTmp_ = old != nullptr;
        std::filesystem::create_directory(dir_.path() / "tmp");
        setenv("TMPDIR", (dir_.path() / "tmp").c_str(), 1);
        types_ = TTypeListV4::BuildTypes();
        bundle_ = std::make_unique<TMainDBParamsV4>(*types_, dir_.path().string() + "/", false);
        ASSERT_EQ(bundle_->OpenOrCreate(), TMainDBParamsV4::OpenResult::Created)
            << bundle_->Database().LastError();
    }
    void TearDown() override {
        bundle_.reset();
        if (hadTmp_)
            setenv("TMPDIR", oldTmp_.c_str(), 1);
        else
            unsetenv("TMPDIR");
    }

    // A logger of type 5 (four inputs) with the next identifier; channel k is named "Tk" in "°C".
    TUnitV4& AddDevice(int address) {
        TUnitV4& d = bundle_->Units().AddNew(types_->TypeById(5), address);
        for (std::size_t k = 0; k < d.AllInputs().size(); ++k) {
            d.AllInputs()[k]->SetName(d.Name() + " T" + std::to_string(k));
            d.AllInputs()[k]->SetUnit("°C");
        }
        EXPECT_EQ(bundle_->Units().StoreAll(), 0);
        return d;
    }

    void Store(const std::vector<TDBMeasRec>& recs) {
        TDBwriteMan writer(dir_.path());
        const SeqSpan span = QueueAll(writer, recs);
        ASSERT_TRUE(writer.WaitStored(span.first, span.last));
    }

    // Runs one generation and returns its result file name ("" when there is none).
    std::string Run(TReportGenDB& gen, int kind, TInUnitV4* channel, TGroup* group, TDateTime start,
                    TDateTime end, bool* accepted = nullptr) {
        done_.Reset();
        const bool ok = gen.Request(kind, channel, &done_, start, end, group);
        if (accepted) *accepted = ok;
        done_.Wait();
        return ok ? gen.ResultFileName() : std::string();
    }

    std::vector<ReportRow> ReadBack(const std::string& file, std::vector<std::int32_t>* keys = nullptr) {
        std::vector<ReportRow> rows;
        TmeasMemStream s(bundle_.get());
        EXPECT_TRUE(s.OpenFile(file)) << file;
        if (keys) *keys = s.Serie().GetKeys();
        for (std::int32_t r = 0; r < s.RowCount(); ++r) {
            EXPECT_EQ(s.ReadRow(r), 0);
            ReportRow row;
            row.date = s.Serie().entries.empty() ? 0 : s.Serie().entries[0].date;
            EXPECT_EQ(s.ReadDate(r, row.date), 0);
            for (const measRecord& m : s.Serie().entries) row.cells.push_back({m.valid, m.value, m.status});
            rows.push_back(row);
        }
        return rows;
    }

    // One generation from request to rows; the result file is removed afterwards.
    std::vector<ReportRow> Report(int kind, TInUnitV4* channel, TGroup* group, TDateTime start,
                                  TDateTime end) {
        TReportGenDB gen(*bundle_);
        const std::string file = Run(gen, kind, channel, group, start, end);
        EXPECT_FALSE(file.empty());
        auto rows = ReadBack(file);
        std::filesystem::remove(file);
        return rows;
    }

    TempDir dir_;
    // Completion event of the generations; the generator may still be inside Set when the
    // waiter wakes, so it lives as long as the test.
    Event done_{Event::Mode::ManualReset};
    std::string oldTmp_;
    bool hadTmp_ = false;
    std::unique_ptr<TTypeListV4> types_;
    std::unique_ptr<TMainDBParamsV4> bundle_;
};

}  // namespace quillo::test
