/*
 * Provides the shared parts of quillo-cli: a log sink that prints each event-log entry as it is
 * added, the parsing of identifiers, error output and the Session that opens a data directory's
 * configuration. Which stream an entry goes to depends on the entry and on a process-wide flag
 * that a command can set once. Session::Open builds the bundle, then checks existence, opening,
 * loading and write access in that order, printing the first failure and returning -1.
 */
#include "CliCommon.h"

#include <atomic>
#include <cstdio>
#include <filesystem>

#include "core/Numbers.h"
#include "core/Tr.h"

namespace quillo::cli {

namespace {
// Set once by the command, read by whichever thread adds an entry.
std::atomic<bool> ordinaryToStderr{false};
}  // namespace

CliLogSink::CliLogSink() {
    RegisterLogSink(this);
}
CliLogSink::~CliLogSink() {
    RegisterLogSink(nullptr);
}

void CliLogSink::LogEntryAdded(std::size_t, const alarmRec& entry) {
    // Alarm entries (not normal) always go to standard error; ordinary ones join them once
    // OrdinaryLinesToStderr has been called.
    std::FILE* out = entry.normal && !ordinaryToStderr.load() ? stdout : stderr;
    std::fprintf(out, "%s\n", entry.text.c_str());
    // Each line is flushed as written, so lines on the two streams keep their order when both
    // reach the same terminal.
    std::fflush(out);
}

void CliLogSink::OrdinaryLinesToStderr() {
    ordinaryToStderr.store(true);
}

bool ParseIdentifier(const std::string& text, std::int32_t& id) {
    // "0x1F" gives 31; values above 0x7FFFFFFF, negative values, trailing characters and a bare
    // "0x" (too short, so parsed as decimal and refused) are rejected, and stoll's throws on no
    // digits or overflow become false.
    if (text.size() > 2 && (text.rfind("0x", 0) == 0 || text.rfind("0X", 0) == 0)) {
        std::int64_t v = 0;
        try {
            std::size_t used = 0;
            v = std::stoll(text.substr(2), &used, 16);
            if (used != text.size() - 2 || v < 0 || v > 0x7FFFFFFF) return false;
        } catch (const std::exception&) {
            return false;
        }
        id = static_cast<std::int32_t>(v);
        return true;
    }
    return ParseInt32(text, id);
}

void Fail(const std::string& message) {
    std::fprintf(stderr, "quillo-cli: %s\n", message.c_str());
}

Session::Session(const GlobalOptions& opts) : opts_(opts), types_(TTypeListV4::BuildTypes()) {}

int Session::Open(bool mayCreate, bool forWriting) {
    bundle_ = std::make_unique<TMainDBParamsV4>(*types_, opts_.dataDir, opts_.noMinTimeout);
    std::error_code ec;
    // Checked before OpenOrCreate, which would otherwise create the missing database.
    if (!mayCreate && !std::filesystem::exists(bundle_->MainDBPath(), ec)) {
        Fail(trf("There is no configuration database in %s; run \"quillo-cli -b DIR init\" first.",
                 opts_.dataDir.c_str()));
        return -1;
    }
    const auto result = bundle_->OpenOrCreate();
    if (result == TMainDBParamsV4::OpenResult::Failed) {
        Fail(trf("Cannot open the configuration database %s: %s", bundle_->MainDBPath().c_str(),
                 bundle_->Database().LastError().c_str()));
        return -1;
    }
    if (bundle_->LoadAll() != 0) {
        Fail(trf("Cannot read the configuration database %s: %s", bundle_->MainDBPath().c_str(),
                 bundle_->Database().LastError().c_str()));
        return -1;
    }
    // Checked after loading, so a read-only configuration is still opened and read before the
    // command is refused.
    if (forWriting && bundle_->Database().IsReadOnly()) {
        Fail(trf("The configuration database %s is write-protected: nothing can be stored.",
                 bundle_->MainDBPath().c_str()));
        return -1;
    }
    return result == TMainDBParamsV4::OpenResult::Created ? 1 : 0;
}

}  // namespace quillo::cli
