// quillo-cli import PATH: searches PATH for loggers' data files and imports every new one, as
// the import dialog does with automatic import, printing the event-log lines.

#include <cstdio>
#include <filesystem>
#include <string>

#include "CliCommon.h"
#include "app/AlarmWatch.h"
#include "core/Tr.h"
#include "import/ZtrDatFilesThr.h"
#include "model/UiLink.h"
#include "storage/DBwriteMan.h"

namespace quillo::cli {
namespace {

int RunImport(Session& s, const std::string& path) {
    std::error_code ec;
    if (!std::filesystem::is_directory(path, ec)) {
        Fail(trf("%s is not a folder.", path.c_str()));
        return kExitFailure;
    }
    if (s.Open(false) < 0) return kExitFailure;
    int failed = 0;
    {
        // The records stored for the first time raise alarms; their actions end (or are stopped
        // at their limits) when the engine goes, after the writer.
        TAlarmWatch alarms(s.Bundle());
        // The writer outlives the import thread and, when it ends, has stored everything queued.
        TDBwriteMan writer(s.Bundle().DataDir());
        writer.SetStoredHook(
            [&alarms](const std::vector<TDBMeasRec>& records) { alarms.RecordsStored(records); });
        TRecordingUiLink ui;
        TztrDatFilesThr thread(s.Bundle(), writer, ui);
        thread.RequestSearch(path).Wait();
        // Files and folders that could not be read are named in the log and fail the run, but
        // do not keep the rest from being imported.
        failed = thread.UnreadableCount();
        if (thread.DevFiles().empty()) {
            std::printf("%s\n", tr("No data found !!").c_str());
            return failed == 0 ? kExitOk : kExitFailure;
        }
        thread.RequestImport().Wait();
        failed += thread.FailedFileCount();
    }
    return failed == 0 ? kExitOk : kExitFailure;
}

}  // namespace

void AddImportCommands(CLI::App& app) {
    static std::string path;
    CLI::App* cmd = app.add_subcommand("import", tr("Import every new data file found under PATH"));
    cmd->add_option("PATH", path, tr("Folder or drive to search for data files"))->required();
    OnCommand(cmd, [](Session& s) { return RunImport(s, path); });
}

}  // namespace quillo::cli
