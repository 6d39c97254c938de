#pragma once

// Search for loggers' data files in a folder tree (a drive just plugged in, or a folder the user
// picked) and import of the new ones into the month files.
//
// Threads: the import dialog (or quillo-cli) calls RequestSearch and RequestImport and waits for
// the done event they return; the work runs on this worker thread, which alone uses the reader
// library. The found loggers are guarded by listMutex_ (readers get copies); the counters the
// dialog shows while the import runs are atomics. The writer is used through its own
// thread-safe producer operations; the bundle's device list and database guard themselves.

#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/Event.h"
#include "core/WorkerThread.h"
#include "import/ZTRdat.h"
#include "model/Bundle.h"
#include "model/UiLink.h"
#include "storage/DBwriteMan.h"

namespace quillo {

// One data file found.
struct TztrDatFile {
    std::string fileName;  // full name
    DevInfo info{};        // the file's device information as stored (its own device type)
    bool isNew = false;    // not imported yet (set by the import)
};

// One logger found, with its files in the order they were found.
struct TdevFile {
    std::string serialText;  // "%.4XP%.3X"
    std::uint32_t serial = 0;
    TUnitV4* device = nullptr;  // installed device it maps to (set by the import)
    std::vector<TztrDatFile> files;
};

// Name tests of the folder layout loggers write: files "hh_mm_ss.DAT" (two digits each), in
// folders named by a day ("yyyymmdd.DAT") or by a logger's serial number ("hhhhPhhh.ZTR").
// Letter case does not matter.
bool IsDataFileName(const std::string& name);
bool IsDataFolderName(const std::string& name);

class TztrDatFilesThr final : public WorkerThread {
public:
    // The writer belongs to the communication thread in the program and must outlive this
    // thread. Starts the thread.
    TztrDatFilesThr(TMainDBParamsV4& bundle, TDBwriteMan& writer, TUiLink& ui);
    ~TztrDatFilesThr() override;

    // Main thread. Each returns the done event, set when the request has been handled.
    Event& RequestSearch(const std::string& folder);
    Event& RequestImport();

    // Also ends a wait for the writer.
    void Stop() override;

    // Read by the dialog.
    std::vector<TdevFile> DevFiles() const;
    int NewFileCount() const { return newFiles_.load(); }
    int ImportedFileCount() const { return importedFiles_.load(); }
    int RecordCount() const { return ztr_.RecordCount(); }
    // New files of the last import that could not be read, whose records were not all stored,
    // or whose logger could not be stored in the configuration; they stay unrecorded and are
    // tried again by the next import.
    int FailedFileCount() const { return failedFiles_.load(); }
    // Data files and folders of the last search that could not be read (each has an alarm entry
    // in the event log); the rest of the tree is searched all the same.
    int UnreadableCount() const { return unreadable_.load(); }

protected:
    void Execute() override;

private:
    void Search(const std::string& folder);
    void Visit(const std::filesystem::path& folder, std::vector<TdevFile>& found, int depth);
    void CollectFile(const std::filesystem::path& file, std::vector<TdevFile>& found);
    void ReportUnreadable(const std::string& text);
    void Import();
    // A file whose records went to the writer, waiting to be recorded as imported.
    struct THandedFile {
        const TztrDatFile* file;
        TSeqRanges seqs;  // sequence numbers of its records
        bool truncated;   // the file was cut short: its complete copy is still to come
        bool handedOver;  // every record reached the writer (else the file is only counted)
    };
    // Hands every record of one file of a device to the writer; false when the file could not
    // be read or the hand-over was cut short.
    bool HandOver(const TztrDatFile& file, TUnitV4& device, THandedFile& handed);
    // Records the handed files, oldest first, whose records are committed (with wait: all of
    // them, waiting for the writer); adds what became of their records to count.
    void RecordStored(std::deque<THandedFile>& handed, bool wait, TStoreCount& count);
    // Hands one record to the writer, waiting while its queue is full; false when the writer
    // ended or this thread is stopping.
    bool Offer(const TDBMeasRec& rec, TSeqRanges& seqs);

    TMainDBParamsV4& bundle_;
    TDBwriteMan& writer_;
    TUiLink& ui_;

    Event done_{Event::Mode::AutoReset};
    Event drained_{Event::Mode::AutoReset};
    std::atomic<bool> searchRequested_{false};
    std::atomic<bool> importRequested_{false};

    mutable std::mutex listMutex_;  // folder_, devFiles_
    std::string folder_;
    std::vector<TdevFile> devFiles_;

    TZTRdat ztr_;  // this thread only (its record counter is atomic)
    std::atomic<int> newFiles_{0};
    std::atomic<int> importedFiles_{0};
    std::atomic<int> failedFiles_{0};
    std::atomic<int> unreadable_{0};
    // Loggers taken out of the device list because they could not be stored; kept alive in case
    // another thread looked one up meanwhile. This thread only.
    std::vector<std::unique_ptr<TUnitV4>> unstored_;
};

}  // namespace quillo
