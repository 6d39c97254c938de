#include "ReportExport.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>

#include "core/AppInfo.h"
#include "core/AtomicFile.h"
#include "core/Tr.h"

namespace quillo {
namespace {

// Column titles are channel names typed by users or sent by loggers: one holding the separator,
// a quote or a line break would shift every later column, so such a title is quoted the usual
// way (inner quotes doubled). Ordinary titles are written as they stand.
std::string FieldText(const std::string& text, const std::string& separator) {
    const bool needsQuotes =
        text.find(separator) != std::string::npos || text.find_first_of("\"\r\n") != std::string::npos;
    if (!needsQuotes) return text;
    std::string out = "\"";
    for (char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

namespace fs = std::filesystem;

struct FileId {
    dev_t dev;
    ino_t ino;
    bool operator==(const FileId&) const = default;
};

std::optional<FileId> IdOf(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return FileId{st.st_dev, st.st_ino};
}

fs::path WriteTarget(const std::string& path) {
    return fs::path(ResolveWriteTarget(path));
}

// A directory's path for comparison: cleaned, without a trailing separator.
std::string DirText(const fs::path& dir) {
    std::string text = dir.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

std::string RefusalText(const std::string& path, const std::string& dataDir) {
    return trf(
        "%s is a database of the data directory %s (or its journal): a report is never written over "
        "it. Choose another file.",
        path.c_str(), dataDir.c_str());
}

}  // namespace

bool IsDataDirDatabaseName(const std::string& fileName) {
    std::string name;
    for (char c : fileName) name += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const char* journal : {"-wal", "-shm", "-journal"}) {
        const std::size_t n = std::strlen(journal);
        if (name.size() > n && name.compare(name.size() - n, n, journal) == 0) {
            name.resize(name.size() - n);
            break;
        }
    }
    if (name == "main.mdb") return true;
    // yyyy-mm.mdb
    auto digits = [&](std::size_t from, std::size_t count) {
        for (std::size_t i = from; i < from + count; ++i)
            if (!std::isdigit(static_cast<unsigned char>(name[i]))) return false;
        return true;
    };
    return name.size() == 11 && digits(0, 4) && name[4] == '-' && digits(5, 2) &&
           name.compare(7, 4, ".mdb") == 0;
}

int CheckExportTarget(const std::string& path, const std::string& dataDir, std::string& error) {
    const fs::path target = WriteTarget(path);
    if (IsDataDirDatabaseName(target.filename().string())) {
        // The same directory by its path, or by its identity when it is reached another way.
        const fs::path dir = WriteTarget(dataDir);
        const auto dirId = IdOf(dir);
        const auto parentId = IdOf(target.parent_path());
        if (DirText(target.parent_path()) == DirText(dir) || (dirId && parentId && dirId == parentId)) {
            error = RefusalText(path, dataDir);
            return -1;
        }
    }
    // An existing file under any name: a hard link, or a path this check does not see through.
    if (const auto id = IdOf(path)) {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(dataDir, ec)) {
            if (IsDataDirDatabaseName(entry.path().filename().string()) && IdOf(entry.path()) == id) {
                error = RefusalText(path, dataDir);
                return -1;
            }
        }
    }
    return 0;
}

TExportSeparators ExportSeparators(TExportType type, std::uint32_t options,
                                   const std::string& decimalSeparator) {
    const char field = type == TExportType::Txt ? '\t' : (decimalSeparator == "," ? ';' : ',');
    TExportSeparators s;
    s.field.assign(1, field);
    s.dateTime.assign(1, (options & kRepOptSeparateDateTime) ? field : ' ');
    return s;
}

std::string ProposedExportFileName(TDateTime start, TDateTime end) {
    return AppShortName() + " " + FormatDateTime("yymmdd_hhnn", start) + "-" +
           FormatDateTime("yymmdd_hhnn", end);
}

std::string ExportDialogTitle() {
    return tr("Exporting table data to file");
}

std::string ExportDialogFilter() {
    return tr("CSV File") + " (*.csv)|*.csv|" + tr("Text report file (*.txt)|*.txt");
}

const char* ExportExtension(TExportType type) {
    return type == TExportType::Txt ? ".txt" : ".csv";
}

TExportType ExportTypeForName(const std::string& path, TExportType filterType) {
    std::string extension = std::filesystem::path(path).extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const TExportType type : {TExportType::Csv, TExportType::Txt})
        if (extension == ExportExtension(type)) return type;
    return filterType;
}

int WriteTableExport(TmeasMemStream& table, std::FILE* out, TExportType type, std::uint32_t options,
                     const TNumberFormat& format, std::string& error) {
    const TExportSeparators sep = ExportSeparators(type, options, format.decimalSeparator);
    const std::int32_t rows = table.RowCount();
    const std::int32_t columns = table.ChannelCount();
    std::string line;
    std::string cell;
    if (rows > 0) {
        line =
            (options & kRepOptSeparateDateTime) ? tr("Date") + sep.field + tr("Time") : tr("Date and time");
        for (std::int32_t c = 0; c < columns; ++c) {
            ColumnTitle(table, c, cell);
            line += sep.field;
            line += FieldText(cell, sep.field);
        }
        line += "\r\n";
        if (std::fwrite(line.data(), 1, line.size(), out) != line.size()) {
            error = std::strerror(errno);
            return -1;
        }
    }
    for (std::int32_t r = 0; r < rows; ++r) {
        FormatRowDate(table, r, sep.dateTime, line);
        for (std::int32_t c = 0; c < columns; ++c) {
            FormatStoredCell(table, r, options, true, c, cell, format);
            line += sep.field;
            line += cell;
        }
        line += "\r\n";
        if (std::fwrite(line.data(), 1, line.size(), out) != line.size()) {
            error = std::strerror(errno);
            return -1;
        }
    }
    if (std::fflush(out) != 0) {
        error = std::strerror(errno);
        return -1;
    }
    return 0;
}

int ExportTableToFile(TmeasMemStream& table, const std::string& path, const std::string& dataDir,
                      TExportType type, std::uint32_t options, const TNumberFormat& format,
                      std::string& error) {
    if (CheckExportTarget(path, dataDir, error) != 0) return -1;
    // Written beside the target and renamed over it when whole: a failed write leaves the old
    // file (or none), never a cut-short export that a script would take for the report.
    TAtomicFile file;
    if (file.Open(path, error) != 0) return -1;
    const int fd = ::dup(file.Fd());
    std::FILE* out = fd >= 0 ? ::fdopen(fd, "wb") : nullptr;
    if (!out) {
        error = path + ": " + std::strerror(errno);
        if (fd >= 0) ::close(fd);
        return -1;
    }
    int result = WriteTableExport(table, out, type, options, format, error);
    if (std::fclose(out) != 0 && result == 0) {
        error = path + ": " + std::strerror(errno);
        result = -1;
    }
    // The name is looked at once more just before the rename: the path may have been turned into
    // one of the databases meanwhile.
    if (result == 0 && !file.Direct()) result = CheckExportTarget(file.Target(), dataDir, error);
    if (result == 0) result = file.Commit(error);
    if (result != 0 && error.find(path) == std::string::npos) error = path + ": " + error;
    return result;
}

}  // namespace quillo
