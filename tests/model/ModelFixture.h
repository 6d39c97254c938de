/*
 * Gives each model test its own directory under the system temp path, named after the suite and
 * the test, with main.mdb newly created by TMainDBParamsV4 over the type catalogue. SetUp builds
 * the types first because each bundle is built over them. Reopen destroys the bundle before
 * opening the directory again, and TearDown drops the bundle before deleting the directory.
 */
#pragma once

// A fresh data directory with a newly created main.mdb and the type catalogue, for model tests.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "model/Bundle.h"
#include "model/TypeCatalog.h"

namespace quillo::test {

class ModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        types_ = TTypeListV4::BuildTypes();
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = std::filesystem::temp_directory_path() /
               (std::string("quillo-model-") + info->test_suite_name() + "-" + info->name());
        // Removes anything an earlier run left behind, so OpenOrCreate must report Created and not
        // Opened.
        std::filesystem::remove_all(dir_);
        bundle_ = NewBundle();
        ASSERT_EQ(bundle_->OpenOrCreate(), TMainDBParamsV4::OpenResult::Created)
            << bundle_->Database().LastError();
    }
    void TearDown() override {
        bundle_.reset();
        std::filesystem::remove_all(dir_);
    }
    std::unique_ptr<TMainDBParamsV4> NewBundle(bool noMinTimeout = false) {
        return std::make_unique<TMainDBParamsV4>(*types_, dir_.string() + "/", noMinTimeout);
    }
    // Closes the bundle and opens the same directory again, loading everything.
    void Reopen(bool noMinTimeout = false) {
        bundle_.reset();
        bundle_ = NewBundle(noMinTimeout);
        ASSERT_EQ(bundle_->OpenOrCreate(), TMainDBParamsV4::OpenResult::Opened)
            << bundle_->Database().LastError();
        ASSERT_EQ(bundle_->LoadAll(), 0);
    }

    std::unique_ptr<TTypeListV4> types_;
    std::filesystem::path dir_;
    std::unique_ptr<TMainDBParamsV4> bundle_;
};

}  // namespace quillo::test
