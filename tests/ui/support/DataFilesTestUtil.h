#pragma once

// A data directory with its configuration and writer, a drive folder with generated data files,
// the data-file dialog over them, and the event log, for the tests of the dialog and the watcher.

#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ZtrGen.h"
#include "common/LogCapture.h"
#include "common/LoggerFile.h"
#include "common/TestFiles.h"
#include "core/Event.h"
#include "model/Bundle.h"
#include "model/TypeCatalog.h"
#include "model/UiLink.h"
#include "storage/DBwriteMan.h"
#include "storage/Sqlite.h"
#include "ui/datafiles/FileMeasureFrm.h"
#include "ui/support/DataDirectory.h"

namespace quillo::testutil {

namespace fs = std::filesystem;

// One logger's data file as these tests write it: a record a minute.
inline LoggerFile MinuteFile() {
    LoggerFile f;
    f.step = 60;
    return f;
}

class DataFilesFixture {
public:
    DataFilesFixture() : types_(TTypeListV4::BuildTypes()) {
        fs::create_directories(Data());
        fs::create_directories(Drive());
        bundle_ = std::make_unique<TMainDBParamsV4>(*types_, Data().string() + "/", false);
        if (bundle_->OpenOrCreate() != TMainDBParamsV4::OpenResult::Created || bundle_->LoadAll() != 0)
            qFatal("no configuration");
        writer_ = std::make_unique<TDBwriteMan>(Data());
        dialog_ = std::make_unique<TfileMeasureFrm>();
        dialog_->SetConfig(bundle_.get());
        dialog_->SetWriter(writer_.get());
        dialog_->SetLink(&link_);
        dialog_->SetCountdownInterval(0);
    }
    ~DataFilesFixture() {
        gate_.Set();
        dialog_.reset();
        writer_.reset();
        bundle_.reset();
    }

    fs::path Data() const { return dir_.path() / "data"; }
    fs::path Drive() const { return dir_.path() / "drive"; }
    void Write(const std::vector<LoggerFile>& files, const fs::path& where) const {
        std::string text;
        for (const auto& f : files) text += f.Description();
        ztrgen::GenerateFromDescription(text, where);
    }
    // The writer stops at its first month file until Release.
    void HoldWriter() {
        writer_->SetMonthOpenedHook([this](const fs::path&) {
            held_.Set();
            gate_.Wait();
        });
    }
    void Release() { gate_.Set(); }

    // Rows of the month files, and files recorded as imported.
    std::int64_t Rows() const { return StoredRows(Data()); }
    std::int64_t DistinctRows() const {
        return SumOverMonthFiles(
            Data(), "select count(*) from (select distinct IDDev, IDCh, MeasDate, BinData from Measure)");
    }
    std::int64_t ImportedFiles() const {
        std::string error;
        auto db = OpenSqlite(Data() / kMainDBFileName, SqliteOpen::ReadOnly, error);
        return db ? db->execAndGet("select count(*) from dataFiles").getInt64() : -1;
    }

    QMessageBox* Box(const char* name) const {
        auto* box = dialog_->findChild<QMessageBox*>(name);
        return box && box->isVisible() ? box : nullptr;
    }
    QPushButton* Button(const char* name) const { return dialog_->findChild<QPushButton*>(name); }

public:  // the tests reach into the parts
    TempDir dir_{"quillo-ui-datafiles-"};
    std::unique_ptr<TTypeListV4> types_;
    std::unique_ptr<TMainDBParamsV4> bundle_;
    std::unique_ptr<TDBwriteMan> writer_;
    TRecordingUiLink link_;
    std::unique_ptr<TfileMeasureFrm> dialog_;
    LogCapture log_;
    Event held_{Event::Mode::ManualReset};
    Event gate_{Event::Mode::ManualReset};
};

}  // namespace quillo::testutil
