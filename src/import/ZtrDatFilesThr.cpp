#include "ZtrDatFilesThr.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <deque>
#include <fstream>
#include <set>
#include <sstream>
#include <tuple>
#include <utility>

#include "core/Identifiers.h"
#include "core/Log.h"
#include "core/Tr.h"
#include "storage/MeasFile.h"
#include "storage/Sqlite.h"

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

bool SyncDirectory(const fs::path& dir) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

using JournalEntry = std::pair<std::uint32_t, std::uint32_t>;

std::set<JournalEntry> ReadJournal(const fs::path& path) {
    std::set<JournalEntry> entries;
    std::ifstream in(path);
    std::uint32_t serial = 0, readTime = 0;
    while (in >> serial >> readTime) entries.emplace(serial, readTime);
    return entries;
}

// Replaces the journal in one step, so that a crash leaves either the old or the new content.
bool WriteJournal(const fs::path& path, const std::set<JournalEntry>& entries) {
    std::error_code ec;
    if (entries.empty()) {
        fs::remove(path, ec);
        return !ec && SyncDirectory(path.parent_path());
    }
    const fs::path temp = path.string() + ".new";
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    std::string text;
    for (const auto& [serial, readTime] : entries)
        text += std::to_string(serial) + ' ' + std::to_string(readTime) + '\n';
    bool ok = true;
    std::size_t done = 0;
    while (ok && done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) done += static_cast<std::size_t>(n);
    }
    ok = ::fsync(fd) == 0 && ok;
    ::close(fd);
    if (!ok) {
        fs::remove(temp, ec);
        return false;
    }
    fs::rename(temp, path, ec);
    return !ec && SyncDirectory(path.parent_path());
}

// A stored row as the writer wrote it, to recognise the records of a file cut short.
using RowKey = std::tuple<std::int16_t, std::uint16_t, double, std::string>;

RowKey KeyOf(const TDBMeasRec& rec) {
    return {
        rec.IDDev, rec.IDCh, rec.MeasDate,
        std::string(reinterpret_cast<const char*>(rec.Data.data()), static_cast<std::size_t>(rec.DataLen))};
}

// The rows of device idDev between first and last (both included) in the month files of dataDir.
// False when a month file exists but cannot be read.
bool StoredRows(const fs::path& dataDir, std::int16_t idDev, TDateTime first, TDateTime last,
                std::multiset<RowKey>& rows) {
    for (TDateTime month = first; MonthIndex(month) >= 0 && MonthIndex(month) <= MonthIndex(last);
         month = NextMonthStart(month)) {
        const fs::path file = dataDir / MonthFileName(month);
        std::error_code ec;
        if (!fs::exists(file, ec)) continue;
        std::string error;
        auto db = OpenSqlite(file, SqliteOpen::ReadOnly, error);
        if (!db) return false;
        SqliteStmt q = PrepareStmt(db->getHandle(),
                                   "select IDCh, MeasDate, BinData from Measure where IDDev = ?1 and "
                                   "MeasDate >= ?2 and MeasDate <= ?3;",
                                   error);
        if (!q) return false;
        sqlite3_bind_int(q.get(), 1, idDev);
        sqlite3_bind_double(q.get(), 2, first);
        sqlite3_bind_double(q.get(), 3, last);
        int rc = SQLITE_ROW;
        while ((rc = sqlite3_step(q.get())) == SQLITE_ROW) {
            const auto* blob = static_cast<const char*>(sqlite3_column_blob(q.get(), 2));
            const int bytes = sqlite3_column_bytes(q.get(), 2);
            rows.emplace(idDev, static_cast<std::uint16_t>(sqlite3_column_int(q.get(), 0)),
                         sqlite3_column_double(q.get(), 1),
                         blob ? std::string(blob, static_cast<std::size_t>(bytes)) : std::string());
        }
        if (rc != SQLITE_DONE) return false;
    }
    return true;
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

TImportJournal::TImportJournal(fs::path dataDir) : path_(std::move(dataDir) / "import.pending") {}

bool TImportJournal::Begin(std::uint32_t serial, std::uint32_t readTime) {
    auto entries = ReadJournal(path_);
    if (!entries.emplace(serial, readTime).second) return true;
    return WriteJournal(path_, entries);
}

bool TImportJournal::End(std::uint32_t serial, std::uint32_t readTime) {
    auto entries = ReadJournal(path_);
    if (entries.erase({serial, readTime}) == 0) return true;
    return WriteJournal(path_, entries);
}

bool TImportJournal::Pending(std::uint32_t serial, std::uint32_t readTime) const {
    return ReadJournal(path_).count({serial, readTime}) != 0;
}

bool TImportJournal::DropRecorded(const std::function<bool(std::uint32_t, std::uint32_t)>& recorded) {
    auto entries = ReadJournal(path_);
    const auto dropped =
        std::erase_if(entries, [&](const JournalEntry& e) { return recorded(e.first, e.second); });
    return dropped == 0 || WriteJournal(path_, entries);
}

// ---------------------------------------------------------------------------------------------

TztrDatFilesThr::TztrDatFilesThr(TMainDBParamsV4& bundle, TDBwriteMan& writer, TUiLink& ui)
    : WorkerThread("import"), bundle_(bundle), writer_(writer), ui_(ui), journal_(bundle.DataDir()) {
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
    // A run ended between recording a file and clearing its journal entry leaves the entry
    // behind; the file is never imported again, so nothing else would clear it.
    journal_.DropRecorded([this](std::uint32_t serial, std::uint32_t readTime) {
        return bundle_.IsDataFileKnown(static_cast<std::int32_t>(serial),
                                       static_cast<std::int32_t>(readTime));
    });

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
        int files = 0, records = 0;
        // The next file is read while the writer commits the one before; each is recorded as
        // soon as its records are on disk, and all of them before the logger's line is logged.
        std::deque<THandedFile> handed;
        for (const TztrDatFile& f : d.files) {
            if (Terminated()) break;
            if (!f.isNew) continue;
            ++files;
            importedFiles_.fetch_add(1);
            THandedFile h{&f, {}, 0, false};
            if (HandOver(f, *d.device, h))
                handed.push_back(std::move(h));
            else
                failedFiles_.fetch_add(1);
            records += RecordStored(handed, false);
        }
        records += RecordStored(handed, true);
        if (Terminated()) break;
        if (files == 0)
            AddLogEntry(trf("No new data found from device: \"%s\"   [SN: %s]", d.device->Name().c_str(),
                            d.serialText.c_str()));
        else
            AddLogEntry(trf("%d records (of %d files) have been loaded from device \"%s\" [SN: %s]", records,
                            files, d.device->Name().c_str(), d.serialText.c_str()));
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
    const std::uint32_t serial = f.info.SerialNo;
    const std::uint32_t readTime = f.info.ReadTime;
    if (!ztr_.Open(f.fileName)) {
        AddLogEntry(trf("Data file %s could not be read.", f.fileName.c_str()), 0);
        return false;
    }
    handed.truncated = ztr_.Truncated();
    // Named before anything of it reaches the writer: if this run ends before the file is
    // recorded, the next import knows that some of its records may be stored already.
    const bool partlyStored = journal_.Pending(serial, readTime);
    if (!partlyStored && !journal_.Begin(serial, readTime)) {
        ztr_.Close();
        AddLogEntry(trf("Data file %s could not be imported: the data directory cannot be written.",
                        f.fileName.c_str()),
                    0);
        return false;
    }

    TDBMeasRec rec;
    rec.IDDev = static_cast<std::int16_t>(device.IDPhDev());
    TSeqRanges& seqs = handed.seqs;
    int& count = handed.records;
    bool offered = true;
    if (!partlyStored) {
        for (bool more = ztr_.FirstRecord(rec); more && offered; more = ztr_.NextRecord(rec)) {
            offered = Offer(rec, seqs);
            count += offered ? 1 : 0;
        }
    } else {
        // Hand over only what the earlier run did not get stored.
        std::vector<TDBMeasRec> recs;
        for (bool more = ztr_.FirstRecord(rec); more; more = ztr_.NextRecord(rec)) recs.push_back(rec);
        std::multiset<RowKey> stored;
        if (!recs.empty()) {
            TDateTime first = recs.front().MeasDate, last = first;
            for (const auto& r : recs) {
                first = std::min(first, r.MeasDate);
                last = std::max(last, r.MeasDate);
            }
            if (!StoredRows(bundle_.DataDir(), rec.IDDev, first, last, stored)) {
                ztr_.Close();
                AddLogEntry(trf("Data file %s could not be read.", f.fileName.c_str()), 0);
                return false;
            }
        }
        for (const auto& r : recs) {
            const auto it = stored.find(KeyOf(r));
            if (it != stored.end()) {
                stored.erase(it);
                ++count;
                continue;
            }
            if (!(offered = Offer(r, seqs))) break;
            ++count;
        }
    }
    writer_.Wake();
    ztr_.Close();
    return offered;  // when not (stopping, or the writer ended), the journal keeps the file
}

int TztrDatFilesThr::RecordStored(std::deque<THandedFile>& handed, bool wait) {
    int records = 0;
    while (!handed.empty()) {
        THandedFile& h = handed.front();
        if (!wait && writer_.FinishedSeq() < h.seqs.Last()) break;
        const std::uint32_t serial = h.file->info.SerialNo;
        const std::uint32_t readTime = h.file->info.ReadTime;
        // Recorded only once its records are on disk: a file whose records are lost is imported again.
        const bool stored = writer_.WaitStored(h.seqs);
        if (stored && h.truncated) {
            // Recording it would make its complete copy, with the rest of the records, be
            // passed over as known. Its journal entry stays, so that the copy hands over only
            // the records missing here.
            AddLogEntry(trf("Data file %s is cut short: the records it holds have been loaded; a complete "
                            "copy of it will load the rest.",
                            h.file->fileName.c_str()),
                        0);
            records += h.records;
        } else if (stored && bundle_.AddDataFile(static_cast<std::int32_t>(serial),
                                                 static_cast<std::int32_t>(readTime))) {
            journal_.End(serial, readTime);
            records += h.records;
        } else {
            AddLogEntry(trf("Not all records of data file %s could be stored; it will be imported again.",
                            h.file->fileName.c_str()),
                        0);
            failedFiles_.fetch_add(1);
        }
        handed.pop_front();
    }
    return records;
}

}  // namespace quillo
