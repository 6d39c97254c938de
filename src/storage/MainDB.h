#pragma once

// The main configuration database main.mdb: installed devices, channels, groups, parameters and
// the list of imported data files. One object per run, one SQLite connection.
//
// Threads: operations are called from the controller, installation, import and GUI threads; one
// recursive mutex serialises every call (a cursor step included) on the shared connection.
// The object runs an idle worker thread only so that its owner can stop and wait for it like
// every other worker; all operations run on the calling thread.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/DateTime.h"
#include "core/WorkerThread.h"
#include "storage/AlarmRecords.h"

namespace SQLite {
class Database;
class Statement;
}  // namespace SQLite

namespace quillo {

inline constexpr int kMainDBVersion = 44;
inline constexpr const char* kMainDBFileName = "main.mdb";

// One row of PhDevs as read, and the values written for a device.
struct TrawUnit {
    bool Valid = false;  // set when a row was read into it
    std::int32_t IDType = 0;
    std::int32_t IDPhDev = 0;
    std::int32_t Adr = 0;
    bool DelFlag = false;
    TDateTime DateAdd = 0;
    TDateTime DateDel = 0;
    std::string Name;     // empty when NULL
    std::int32_t SN = 0;  // 0 when NULL
};

// One row of LogDevs as read, and the values written for a channel. For an output channel IDReg
// carries the output register value, IDInDev the bound input channel, StdPoint the output flag
// and PosPoint the output setting.
struct TrawLogUnit {
    bool DelFlag = false;
    std::uint8_t UState = 0;
    std::int32_t IDLogDev = 0;
    std::int32_t IDReg = 0;
    std::string Name;
    std::int32_t PosPoint = 0;
    std::string PhUnit;
    double MinValue = 0;
    double MaxValue = 0;
    std::int32_t NoCol = 0;
    std::int32_t IDInDev = -1;  // -1: input channel
    bool StdPoint = false;
    std::string alarms;  // alarm settings XML; empty when the file has no such column
};

struct TrawGroup {
    std::int32_t IDGroup = 0;
    std::string Name;
    bool Active = false;
};

// Which episodes LoadAlarmEpisodes reads: those that were active at some time within [from, to]
// (0 leaves that end open); activeOnly keeps the active ones alone.
struct TalarmEpisodeFilter {
    bool activeOnly = false;
    TDateTime from = 0, to = 0;
};

namespace detail {
struct MainDBShared;
}

// A prepared query handed to the caller between "open", "first" and "next". First/Next reset the
// pointer when they return -1 (no further row, or an error). A cursor may be dropped on any
// thread and may outlive its database object: its statement is finalised under the database's
// lock, and closing the database finalises every cursor still held (they then return -1).
class TmainDBCursor {
public:
    ~TmainDBCursor();
    TmainDBCursor(const TmainDBCursor&) = delete;
    TmainDBCursor& operator=(const TmainDBCursor&) = delete;

private:
    friend class TmainDB;
    TmainDBCursor(std::shared_ptr<detail::MainDBShared> shared, std::unique_ptr<SQLite::Statement> statement);
    // Index of the result column of that name (any letter case), -1 when there is none.
    int ColumnIndex(const char* name);

    std::shared_ptr<detail::MainDBShared> shared_;
    std::unique_ptr<SQLite::Statement> statement_;
    std::vector<std::string> columnNames_;  // lower-cased, filled on the first read
};
using TmainDBCursorPtr = std::unique_ptr<TmainDBCursor>;

class TmainDB : public WorkerThread {
public:
    TmainDB();  // starts the idle thread
    ~TmainDB() override;

    // Opens an existing SQLite file (never creates one, never touches a file that is not SQLite)
    // and brings an older layout up to date. 0 or -1.
    int OpenDB(const std::string& path, bool readOnly = false);
    // Creates a new file with every table and the default parameters, and leaves it open.
    // 0 success, 1 a table-building statement failed, -1 the directory or the file could not be
    // made, or a file already exists at path (an existing file is never replaced). The file is
    // built aside and appears at path only complete: after a failure (or a crash) there is none.
    int CreateDB(const std::string& path);
    void CloseDB();
    bool IsOpen() const;
    // True when the open file takes no writes: opened read-only on request, or write-protected
    // (the file, its directory or its medium), which opens it for reading only. Every store
    // then fails.
    bool IsReadOnly() const;
    // Text of the last failure of OpenDB/CreateDB (and of other operations), for the event log.
    std::string LastError() const;
    // Set by OpenDB/CreateDB; read them on the thread that opens the file, or after it did.
    const std::string& DBDir() const { return dbDir_; }  // absolute, ending in "/"
    const std::string& DBPath() const { return dbPath_; }

    // Params
    TmainDBCursorPtr OpenParamsCursor();
    int FirstParam(TmainDBCursorPtr& cursor, std::string& name, std::string& value);
    int NextParam(TmainDBCursorPtr& cursor, std::string& name, std::string& value);
    // Inserts or updates the row. 0, or -1 when it could not be written (a write-protected file).
    int SetParamValue(const std::string& name, const std::string& value);
    int GetDBVersion();

    // PhDevs
    TmainDBCursorPtr OpenPhDevsCursor();
    int FirstPhDev(TmainDBCursorPtr& cursor, TrawUnit& row);
    int NextPhDev(TmainDBCursorPtr& cursor, TrawUnit& row);
    int SavePhDev(const TrawUnit& unit);  // update, else insert
    int InsertPhDev(const TrawUnit& unit);

    // LogDevs
    TmainDBCursorPtr OpenLogDevsCursor(std::int32_t idPhDev);
    int FirstLogDev(TmainDBCursorPtr& cursor, TrawLogUnit& row);
    int NextLogDev(TmainDBCursorPtr& cursor, TrawLogUnit& row);
    int InsertInputLogDev(std::int32_t idPhDev, const TrawLogUnit& channel);  // then SaveAlarms
    // update (+alarms), else insert; the row and its alarm settings are written together
    int SaveInputLogDev(std::int32_t idPhDev, const TrawLogUnit& channel);
    int InsertOutputLogDev(std::int32_t idPhDev, const TrawLogUnit& channel);
    int SaveOutputLogDev(std::int32_t idPhDev, const TrawLogUnit& channel);
    int SaveAlarms(std::int32_t idLogDev, const std::string& xml);

    // Groups
    TmainDBCursorPtr OpenGroupsCursor();
    int FirstGroup(TmainDBCursorPtr& cursor, TrawGroup& row);
    int NextGroup(TmainDBCursorPtr& cursor, TrawGroup& row);
    int SaveGroup(const TrawGroup& group, bool isNew);
    int UpdateGroup(const TrawGroup& group);
    // Deletes the group row and every member row of the group (those of removed devices' channels
    // too, so that a later group with the same number never inherits them); 0 also when there was
    // no such row; -1 on a database error.
    int DeleteGroup(std::int32_t idGroup);
    TmainDBCursorPtr OpenGroupDevsCursor(std::int32_t idGroup);
    int FirstGroupDev(TmainDBCursorPtr& cursor, std::int32_t& idLogDev);
    int NextGroupDev(TmainDBCursorPtr& cursor, std::int32_t& idLogDev);
    // Inserts only when notStored is set, and clears it on success; 0 when nothing was to be done.
    int AddGroupDev(std::int32_t idGroup, std::int32_t idLogDev, bool& notStored);
    int DeleteGroupDev(std::int32_t idGroup, std::int32_t idLogDev);

    // dataFiles
    bool IsDataFileKnown(std::int32_t serial, std::int32_t readTime);
    bool AddDataFile(std::int32_t serial, std::int32_t readTime);

    // Alarm definitions (a name, its actions; the command and the mail list keep every character).
    int InsertAlarmDef(TalarmDef& def);  // stores it, sets def.ID; 0 or -1 (LastError)
    // Name, notification and all action words of the stored definition def.ID replaced by def's,
    // together; 0, or -1 (LastError; nothing changed) also when there is no such definition.
    int UpdateAlarmDef(const TalarmDef& def);
    int LoadAlarmDefs(std::vector<TalarmDef>& out);  // in ID order; 0 or -1

    // Alarm episodes.
    // Active ones first (newest opened first), then the closed ones (newest opened first); 0 or -1.
    int LoadAlarmEpisodes(const TalarmEpisodeFilter& filter, std::vector<TalarmEpisode>& out);
    int CountActiveUnackedAlarms();  // >= 0, or -1 on failure
    // 0; 1 when it was acknowledged already (left as it was); -1 no such episode or failure.
    int AckAlarmEpisode(std::int64_t id, const std::string& who, TDateTime when);
    // Stores a new episode and sets its ID; 0 or -1.
    int InsertAlarmEpisode(TalarmEpisode& episode);
    // Writes the opening time, value and closing time of a stored episode; 0 or -1.
    int UpdateAlarmEpisode(const TalarmEpisode& episode);
    // The channel's episodes that were active at some time within [from, to] (every active one
    // included), in opening order; 0 or -1.
    int LoadChannelAlarmEpisodes(std::int32_t channelId, TDateTime from, TDateTime to,
                                 std::vector<TalarmEpisode>& out);

protected:
    void Execute() override;

private:
    friend class TmainDBCursor;
    friend class TmainDBTransaction;

    int PrepareDirectory(const std::string& path);
    // Builds every table, index and default row into the open (new, empty) connection.
    bool BuildNewFile();
    int UpgradeDB();
    int RebuildParams();
    bool Probe(const char* sql);
    // Runs one statement; false (and LastError set) when it fails.
    bool Exec(const char* sql);
    // Runs a prepared update or delete: 0 when it touched a row, -1 when it touched none or failed.
    int ExecChanged(SQLite::Statement& statement);
    // One cursor step with the row handed to fill; releases the cursor on -1.
    template <typename Fill>
    int Fetch(TmainDBCursorPtr& cursor, bool first, Fill&& fill);
    TmainDBCursorPtr OpenCursor(const char* sql, const std::int32_t* id);
    int InsertLogDev(std::int32_t idPhDev, const TrawLogUnit& channel, bool input);
    int UpdateLogDev(std::int32_t idPhDev, const TrawLogUnit& channel, bool input);
    int SaveAlarmsLocked(std::int32_t idLogDev, const std::string& xml);
    void SetError(const std::string& text);
    void CloseLocked();

    // The lock and the list of live cursors, shared with the cursors handed out.
    std::shared_ptr<detail::MainDBShared> shared_;
    std::unique_ptr<SQLite::Database> db_;
    bool readOnly_ = false;
    std::string dbDir_;
    std::string dbPath_;
    std::string lastError_;
};

// Stores made on the creating thread while the object lives take effect together at Commit, or
// not at all (the destructor undoes them). Other threads' operations wait until it ends, so keep it
// short and never ask the user anything inside it. Transactions nest.
class TmainDBTransaction {
public:
    explicit TmainDBTransaction(TmainDB& db);
    ~TmainDBTransaction();
    TmainDBTransaction(const TmainDBTransaction&) = delete;
    TmainDBTransaction& operator=(const TmainDBTransaction&) = delete;
    // 0, or -1 when the stores could not be made permanent (the database's LastError says why);
    // after a failure nothing of them is kept.
    int Commit();

private:
    TmainDB& db_;
    std::unique_lock<std::recursive_mutex> lock_;
    bool open_ = false;
};

}  // namespace quillo
