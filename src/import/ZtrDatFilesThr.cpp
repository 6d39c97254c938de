#include "ZtrDatFilesThr.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <deque>
#include <set>
#include <sstream>
#include <utility>

#include "core/Identifiers.h"
#include "core/Log.h"
#include "core/Tr.h"

namespace quillo {
namespace fs = std::filesystem;

namespace {

// Matching sub-folders nest only a few levels on a drive; the limit guards against mounts that
// lead back into themselves.
constexpr int kMaxDepth = 16;

std::string Upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

bool Digit(char c) {
    return c >= '0' && c <= '9';
}
bool HexDigit(char c) {
    return Digit(c) || (c >= 'A' && c <= 'F');
}

// pattern: 'd' a decimal digit, 'h' a hexadecimal digit, anything else itself.
bool Matches(const std::string& upperName, const char* pattern) {
    std::size_t i = 0;
    for (; pattern[i] != '\0'; ++i) {
        if (i >= upperName.size()) return false;
        const char c = upperName[i];
        const char p = pattern[i];
        if (p == 'd' ? !Digit(c) : p == 'h' ? !HexDigit(c) : c != p) return false;
    }
    return i == upperName.size();
}

}  // namespace

bool IsDataFileName(const std::string& name) {
    return Matches(Upper(name), "dd_dd_dd.DAT");
}

bool IsDataFolderName(const std::string& name) {
    const std::string upper = Upper(name);
    return Matches(upper, "dddddddd.DAT") || Matches(upper, "hhhhPhhh.ZTR");
}

// ---------------------------------------------------------------------------------------------

TztrDatFilesThr::TztrDatFilesThr(TMainDBParamsV4& bundle, TDBwriteMan& writer, TUiLink& ui)
    : WorkerThread("import"), bundle_(bundle), writer_(writer), ui_(ui) {
    Start();
}

TztrDatFilesThr::~TztrDatFilesThr() {
    StopAndWait();
    writer_.ForgetDrainedEvent(&drained_);
}

void TztrDatFilesThr::Stop() {
    WorkerThread::Stop();
    drained_.Set();
}

Event& TztrDatFilesThr::RequestSearch(const std::string& folder) {
    {
        std::lock_guard lock(listMutex_);
        folder_ = folder;
    }
    done_.Reset();
    searchRequested_.store(true);
    Wake();
    return done_;
}

Event& TztrDatFilesThr::RequestImport() {
    done_.Reset();
    importRequested_.store(true);
    Wake();
    return done_;
}

std::vector<TdevFile> TztrDatFilesThr::DevFiles() const {
    std::lock_guard lock(listMutex_);
    return devFiles_;
}

void TztrDatFilesThr::Execute() {
    while (!Terminated()) {
        if (searchRequested_.exchange(false)) {
            std::string folder;
            {
                std::lock_guard lock(listMutex_);
                folder = folder_;
            }
            Search(folder);
            done_.Set();
        }
        if (importRequested_.exchange(false)) {
            Import();
            done_.Set();
        }
        if (Terminated()) break;
        WaitForWake();
    }
    done_.Set();  // nobody waits for a request this thread will not handle any more
}

void TztrDatFilesThr::Search(const std::string& folder) {
    std::vector<TdevFile> found;
    unreadable_.store(0);
    if (!folder.empty()) Visit(fs::path(folder), found, 0);
    std::lock_guard lock(listMutex_);
    devFiles_ = std::move(found);
}

void TztrDatFilesThr::Visit(const fs::path& folder, std::vector<TdevFile>& found, int depth) {
    std::vector<fs::path> files, folders;
    std::error_code ec;
    fs::directory_iterator it(folder, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        if (Terminated()) return;
        const std::string name = it->path().filename().string();
        const bool dataFile = IsDataFileName(name);
        if (!dataFile && !IsDataFolderName(name)) continue;
        std::error_code typeEc;
        const fs::file_status own = it->symlink_status(typeEc);
        if (!typeEc && fs::is_symlink(own)) {
            // Folder links are not followed: they may lead anywhere, back up the tree included.
            if (!dataFile) continue;
            if (fs::is_regular_file(it->status(typeEc))) files.push_back(it->path());
        } else if (!typeEc) {
            if (dataFile && fs::is_regular_file(own)) files.push_back(it->path());
            if (!dataFile && fs::is_directory(own)) folders.push_back(it->path());
        }
        if (typeEc)
            ReportUnreadable(dataFile ? trf("Data file %s could not be read.", it->path().c_str())
                                      : trf("Folder %s could not be read.", it->path().c_str()));
    }
    // What was listed before a failure is still searched.
    if (ec) ReportUnreadable(trf("Folder %s could not be read.", folder.c_str()));
    std::sort(files.begin(), files.end());
    std::sort(folders.begin(), folders.end());
    for (const auto& file : files) CollectFile(file, found);
    if (depth >= kMaxDepth) return;
    for (const auto& sub : folders) Visit(sub, found, depth + 1);
}

void TztrDatFilesThr::ReportUnreadable(const std::string& text) {
    AddLogEntry(text, 0);
    unreadable_.fetch_add(1);
}

void TztrDatFilesThr::CollectFile(const fs::path& file, std::vector<TdevFile>& found) {
    if (!ztr_.OpenInfoOnly(file.string())) {
        // A damaged file is passed over as it always was; one that cannot be read at all may
        // hold records the user expects, so it is named.
        if (ztr_.Unreadable()) ReportUnreadable(trf("Data file %s could not be read.", file.c_str()));
        return;
    }
    const DevInfo* info = ztr_.Info();
    if (info != nullptr) {
        const std::uint32_t serial = info->SerialNo;
        auto dev =
            std::find_if(found.begin(), found.end(), [&](const TdevFile& d) { return d.serial == serial; });
        if (dev == found.end()) {
            TdevFile d;
            d.serial = serial;
            d.serialText = SerialNumberText(serial);
            dev = found.insert(found.end(), std::move(d));
        }
        TztrDatFile f;
        f.fileName = file.string();
        f.info = *info;
        dev->files.push_back(std::move(f));
    }
    ztr_.Close();
}

void TztrDatFilesThr::Import() {
    AddLogEntry(tr("Data loading has been started (file)."));
    importedFiles_.store(0);
    failedFiles_.store(0);
    newFiles_.store(0);
    // Earlier versions kept a journal of interrupted files to avoid storing their records twice;
    // the writer now never does, so what such a version left is of no use.
    std::error_code ec;
    fs::remove(fs::path(bundle_.DataDir()) / "import.pending", ec);

    // Only this thread changes devFiles_, so it reads it without the lock; changes are made
    // under the lock for the dialog's copies.
    for (std::size_t i = 0; i < devFiles_.size(); ++i) {
        const TdevFile& d = devFiles_[i];
        if (d.files.empty()) continue;
        const auto serial = static_cast<std::int32_t>(d.serial);
        TUnitV4* device = bundle_.Units().FindBySerial(serial);
        if (device == nullptr) {
            // A logger met only on a drive: installed without a bus address, so that the bus
            // download and polling leave it alone.
            const DevInfo& info = d.files.front().info;
            TUnitV4& added = bundle_.Units().AddFromTypeWord(MakeTypeWord(info.MBIdent, info.Channels), -1);
            added.SetSerialNumber(serial);
            if (added.Store() == 0) {
                device = &added;
            } else {
                // Rows filed under an identifier that was never stored would belong to whichever
                // logger is given that identifier next. The logger stays out of the list, so
                // that the next import tries to store it again.
                AddLogEntry(trf("Device [SN: %s] could not be stored in the configuration; its data files "
                                "have not been loaded.",
                                d.serialText.c_str()),
                            0);
                unstored_.push_back(bundle_.Units().Release(&added));
            }
        }
        std::lock_guard lock(listMutex_);
        devFiles_[i].device = device;
    }

    int newCount = 0;
    // A file is known by its logger and read time: a second copy of it (a backup folder of the
    // same layout, say) is the same data and is imported once.
    std::set<std::pair<std::uint32_t, std::uint32_t>> taken;
    for (auto& d : devFiles_) {
        for (auto& f : d.files) {
            const bool isNew = !bundle_.IsDataFileKnown(static_cast<std::int32_t>(d.serial),
                                                        static_cast<std::int32_t>(f.info.ReadTime)) &&
                               taken.emplace(d.serial, f.info.ReadTime).second;
            {
                std::lock_guard lock(listMutex_);
                f.isNew = isNew;
            }
            newCount += isNew ? 1 : 0;
            if (isNew && d.device == nullptr) failedFiles_.fetch_add(1);
        }
    }
    newFiles_.store(newCount);

    for (const TdevFile& d : devFiles_) {
        if (d.device == nullptr) continue;
        int files = 0;
        TStoreCount count;
        // The next file is read while the writer commits the one before; each is recorded as
        // soon as its records are on disk, and all of them before the logger's line is logged.
        std::deque<THandedFile> handed;
        for (const TztrDatFile& f : d.files) {
            if (Terminated()) break;
            if (!f.isNew) continue;
            ++files;
            importedFiles_.fetch_add(1);
            THandedFile h{&f, {}, false, false};
            h.handedOver = HandOver(f, *d.device, h);
            if (!h.handedOver) failedFiles_.fetch_add(1);
            // Also the records of a file cut off half-way count if the writer stores them.
            handed.push_back(std::move(h));
            RecordStored(handed, false, count);
        }
        RecordStored(handed, true, count);
        if (Terminated()) break;
        if (files == 0)
            AddLogEntry(trf("No new data found from device: \"%s\"   [SN: %s]", d.device->Name().c_str(),
                            d.serialText.c_str()));
        else if (count.present == 0)
            AddLogEntry(trf("%d records (of %d files) have been loaded from device \"%s\" [SN: %s]",
                            static_cast<int>(count.added), files, d.device->Name().c_str(),
                            d.serialText.c_str()));
        else
            AddLogEntry(
                trf("%d records (of %d files) have been loaded from device \"%s\" [SN: %s]; %d records "
                    "were stored already.",
                    static_cast<int>(count.added), files, d.device->Name().c_str(), d.serialText.c_str(),
                    static_cast<int>(count.present)));
    }

    AddLogEntry(tr("Data loading finished (file)."));
    ui_.ConfigChanged(&bundle_);
}

bool TztrDatFilesThr::Offer(const TDBMeasRec& rec, TSeqRanges& seqs) {
    for (;;) {
        std::uint64_t seq = 0;
        if (writer_.Enqueue(rec, &drained_, &seq) == 0) {
            seqs.Add(seq);
            return true;
        }
        if (Terminated() || writer_.Finished()) return false;
        writer_.Wake();
        // The writer sets the event each time it finds its queue empty. A writer that has ended
        // sets it no more, so its end is looked at now and then instead of waiting forever.
        while (!drained_.WaitFor(std::chrono::seconds(1)))
            if (writer_.Finished()) return false;
        if (Terminated()) return false;
    }
}

bool TztrDatFilesThr::HandOver(const TztrDatFile& f, TUnitV4& device, THandedFile& handed) {
    if (!ztr_.Open(f.fileName)) {
        AddLogEntry(trf("Data file %s could not be read.", f.fileName.c_str()), 0);
        return false;
    }
    handed.truncated = ztr_.Truncated();
    // Every record goes to the writer, also after an interrupted run or for the complete copy of
    // a file cut short: what is stored already is not stored again.
    TDBMeasRec rec;
    rec.IDDev = static_cast<std::int16_t>(device.IDPhDev());
    bool offered = true;
    for (bool more = ztr_.FirstRecord(rec); more && offered; more = ztr_.NextRecord(rec))
        offered = Offer(rec, handed.seqs);
    writer_.Wake();
    ztr_.Close();
    return offered;
}

void TztrDatFilesThr::RecordStored(std::deque<THandedFile>& handed, bool wait, TStoreCount& count) {
    while (!handed.empty()) {
        THandedFile& h = handed.front();
        if (!wait && writer_.FinishedSeq() < h.seqs.Last()) break;
        const std::uint32_t serial = h.file->info.SerialNo;
        const std::uint32_t readTime = h.file->info.ReadTime;
        // Recorded only once its records are on disk: a file whose records are lost is imported again.
        const bool stored = writer_.WaitStored(h.seqs);
        // What the writer committed counts, whether or not the file can be recorded.
        const TStoreCount fileCount = writer_.TakeCount(h.seqs);
        count.added += fileCount.added;
        count.present += fileCount.present;
        count.lost += fileCount.lost;
        if (!h.handedOver) {
            // Named already, and tried again by the next import.
        } else if (stored && h.truncated) {
            // Recording it would make its complete copy, with the rest of the records, be
            // passed over as known.
            AddLogEntry(trf("Data file %s is cut short: the records it holds have been loaded; a complete "
                            "copy of it will load the rest.",
                            h.file->fileName.c_str()),
                        0);
        } else if (stored && !bundle_.AddDataFile(static_cast<std::int32_t>(serial),
                                                  static_cast<std::int32_t>(readTime))) {
            AddLogEntry(trf("Data file %s could not be recorded as imported; it will be imported again.",
                            h.file->fileName.c_str()),
                        0);
            failedFiles_.fetch_add(1);
        } else if (!stored) {
            AddLogEntry(trf("Not all records of data file %s could be stored; it will be imported again.",
                            h.file->fileName.c_str()),
                        0);
            failedFiles_.fetch_add(1);
        }
        handed.pop_front();
    }
}

}  // namespace quillo
