/*
 * Sets up a temporary tree per test (named after the suite and test) holding a data folder and a
 * drive folder, and opens the bundle over the data folder. The writer and import thread are made
 * only on the first Search or Import. The thread holds the bundle, the writer and the recording UI
 * link, so they are always torn down thread first, then writer, then bundle. CountRows and
 * DataFileRows open the SQLite files read-only, so they see only what was committed.
 */
#pragma once

// A data directory with a new main.mdb, a writer, the import thread and a drive folder, for the
// import tests. Data files are written with the project's generator from text descriptions.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "ZtrGen.h"
#include "common/LogCapture.h"
#include "common/LoggerFile.h"
#include "core/Log.h"
#include "import/ZtrDatFilesThr.h"
#include "model/Bundle.h"
#include "model/TypeCatalog.h"
#include "model/UiLink.h"
#include "storage/DBwriteMan.h"
#include "storage/Sqlite.h"

namespace quillo::test {

namespace fs = std::filesystem;

using testutil::LogCapture;
using testutil::LoggerFile;

struct RowStats {
    std::int64_t rows = 0;
    // Compared with rows, a lower count shows records stored twice.
    std::int64_t distinct = 0;  // distinct (IDDev, IDCh, MeasDate, BinData)
    std::map<int, std::int64_t> perDevice;
    double firstDate = 0;  // earliest MeasDate, 0 without rows
};

// Scans only the top level of the data folder and every .mdb file except main.mdb. A file that
// cannot be opened is reported as a test failure and skipped, so the counts cover the rest.
inline RowStats CountRows(const fs::path& dataDir) {
    RowStats s;
    std::set<std::tuple<int, int, double, std::string>> seen;
    for (const auto& e : fs::directory_iterator(dataDir)) {
        const std::string name = e.path().filename().string();
        if (e.path().extension() != ".mdb" || name == "main.mdb") continue;
        std::string error;
        auto db = OpenSqlite(e.path(), SqliteOpen::ReadOnly, error);
        if (!db) {
            ADD_FAILURE() << error;
            continue;
        }
        SQLite::Statement q(*db, "select IDDev, IDCh, MeasDate, BinData from Measure");
        while (q.executeStep()) {
            ++s.rows;
            ++s.perDevice[q.getColumn(0).getInt()];
            const double date = q.getColumn(2).getDouble();
            // A firstDate of 0 means no row has been seen yet, so the first row always sets it.
            if (s.firstDate == 0 || date < s.firstDate) s.firstDate = date;
            const auto blob = q.getColumn(3);
            seen.emplace(q.getColumn(0).getInt(), q.getColumn(1).getInt(), q.getColumn(2).getDouble(),
                         std::string(static_cast<const char*>(blob.getBlob()), blob.getBytes()));
        }
    }
    s.distinct = static_cast<std::int64_t>(seen.size());
    return s;
}

// The bundle argument is not used; main.mdb is read directly, and -1 means it could not be opened.
inline std::int64_t DataFileRows(TMainDBParamsV4&, const fs::path& dataDir) {
    std::string error;
    auto db = OpenSqlite(dataDir / "main.mdb", SqliteOpen::ReadOnly, error);
    if (!db) return -1;
    return db->execAndGet("select count(*) from dataFiles").getInt64();
}

class ImportFixture : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The name is the same on every run, so removing it first clears what an aborted earlier
        // run left behind.
        root_ = fs::temp_directory_path() /
                (std::string("quillo-import-") + info->test_suite_name() + "-" + info->name());
        fs::remove_all(root_);
        data_ = root_ / "data";
        drive_ = root_ / "drive";
        fs::create_directories(drive_);
        types_ = TTypeListV4::BuildTypes();
        OpenBundle(true);
    }
    void TearDown() override {
        Stop();
        // The bundle goes only after Stop, because the thread still refers to it until then.
        bundle_.reset();
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    void OpenBundle(bool create) {
        bundle_ = std::make_unique<TMainDBParamsV4>(*types_, data_.string() + "/", false);
        // An ASSERT failure here returns only from this helper; the test itself keeps running.
        ASSERT_EQ(bundle_->OpenOrCreate(),
                  create ? TMainDBParamsV4::OpenResult::Created : TMainDBParamsV4::OpenResult::Opened);
        ASSERT_EQ(bundle_->LoadAll(), 0);
    }
    void Start() {
        // The writer must exist before the thread, which is given a reference to it.
        if (!writer_) writer_ = std::make_unique<TDBwriteMan>(data_);
        if (!thread_) thread_ = std::make_unique<TztrDatFilesThr>(*bundle_, *writer_, ui_);
    }
    void Stop() {
        thread_.reset();
        writer_.reset();
    }
    // Stops everything and starts over with a new, empty data directory.
    void Reset() {
        Stop();
        bundle_.reset();
        // With data_ removed, main.mdb is missing, so OpenBundle(true) must report Created.
        fs::remove_all(data_);
        OpenBundle(true);
    }
    // Stops everything and loads the configuration again from the file.
    void Restart() {
        Stop();
        bundle_.reset();
        // main.mdb is kept here, so the configuration is read back from the file and Opened is
        // expected.
        OpenBundle(false);
        Start();
    }
    std::vector<fs::path> Write(const std::vector<LoggerFile>& files, const fs::path& where = {}) {
        std::string text;
        for (const auto& f : files) text += f.Description();
        // All descriptions are joined into one text, so one generator call writes every file.
        // Without a target they go into drive_.
        return ztrgen::GenerateFromDescription(text, where.empty() ? drive_ : where);
    }
    std::vector<TdevFile> Search(const fs::path& path) {
        Start();
        // Wait blocks until the thread has finished the search, so DevFiles holds its result.
        thread_->RequestSearch(path.string()).Wait();
        return thread_->DevFiles();
    }
    void Import() {
        Start();
        thread_->RequestImport().Wait();
    }
    void SearchAndImport(const fs::path& path) {
        Search(path);
        Import();
    }

    LogCapture log_;
    TRecordingUiLink ui_;
    fs::path root_, data_, drive_;
    std::unique_ptr<TTypeListV4> types_;
    std::unique_ptr<TMainDBParamsV4> bundle_;
    std::unique_ptr<TDBwriteMan> writer_;
    std::unique_ptr<TztrDatFilesThr> thread_;
};

}  // namespace quillo::test
