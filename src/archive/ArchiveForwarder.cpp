#include "archive/ArchiveForwarder.h"

#include <algorithm>
#include <map>
#include <utility>

#include "archive/ArchiveForward.h"
#include "archive/ArchiveJoin.h"
#include "archive/ArchiveSchema.h"
#include "core/Log.h"
#include "core/Tr.h"
#include "model/Bundle.h"
#include "model/Params.h"

namespace quillo::archive {

namespace {

// What waits after a forward that may have stopped part-way: the months it walked as it left
// them, the rest as the backlog found them. Records of a logger without a serial number can never
// be sent and are not counted.
std::int64_t Remaining(const ForwardResult& backlog, const ForwardResult& forwarded) {
    std::map<std::string, std::int64_t> waiting;
    for (const ForwardResult* result : {&backlog, &forwarded})
        for (const MonthBacklog& m : result->months)
            waiting[m.file] = std::max<std::int64_t>(m.waiting - m.unknown, 0);
    std::int64_t total = 0;
    for (const auto& [file, count] : waiting) total += count;
    return total;
}

}  // namespace

TArchiveForwarder::TArchiveForwarder(TMainDBParamsV4& bundle, ForwarderListener& listener,
                                     std::chrono::milliseconds period)
    : WorkerThread("ArchiveForwarder"), bundle_(bundle), listener_(listener), period_(period) {
    Start();
}

TArchiveForwarder::~TArchiveForwarder() {
    StopAndWait();
}

void TArchiveForwarder::Stop() {
    WorkerThread::Stop();
    std::lock_guard lock(interruptMutex_);
    if (interrupt_) interrupt_->Interrupt();
}

ForwarderState TArchiveForwarder::State() const {
    std::lock_guard lock(stateMutex_);
    return state_;
}

void TArchiveForwarder::Execute() {
    while (!Terminated()) {
        Round();
        rounds_.fetch_add(1);
        if (Terminated()) break;
        WaitForWake(period_);
    }
    Disconnect();
}

void TArchiveForwarder::Round() {
    const TParams& params = bundle_.Params();
    const std::string server = params.ArchiveServer();
    const std::string siteId = params.ArchiveSiteId();
    const std::string site = params.ArchiveSite();
    // A PC that joined as a reader (no site name) forwards nothing, as one that never joined.
    const std::string target = siteId.empty() || site.empty() ? std::string() : server;
    if (target != server_) {
        // Another server (or none) starts afresh: what was lost was another one.
        Disconnect();
        server_ = target;
        lost_ = false;
        counted_ = false;
        waiting_ = 0;
    }
    if (server_.empty()) {
        Publish({});
        return;
    }
    const std::string error = Forward(server_, siteId, site);
    // An interrupted round says nothing: the program is closing.
    if (Terminated()) return;
    if (error.empty()) {
        Publish({.active = true, .reachable = true, .counted = counted_, .waiting = waiting_, .error = {}});
        if (lost_) AddLogEntry(tr("The archive server is back; the records that waited have been sent."), 0);
        lost_ = false;
        return;
    }
    Disconnect();
    Publish({.active = true, .reachable = false, .counted = counted_, .waiting = waiting_, .error = error});
    // The connection string is never part of the entry: the reason is the server's or libpq's.
    if (!lost_)
        AddLogEntry(trf("The archive server is lost; the records wait here and are sent when it is back. %s",
                        error.c_str()),
                    0);
    lost_ = true;
}

std::string TArchiveForwarder::Forward(const std::string& server, const std::string& siteId,
                                       const std::string& site) {
    if (std::string problem = ServerTextProblem(server); !problem.empty()) return problem;
    if (!conn_) {
        auto conn = std::make_unique<PgConnection>(server);
        if (!conn->IsOpen()) return trf("Cannot reach the archive server: %s", conn->Error().c_str());
        {
            std::lock_guard lock(interruptMutex_);
            interrupt_ = conn->Interrupter();
            // A stop that came while connecting finds no statement to interrupt yet.
            if (Terminated()) interrupt_->Interrupt();
        }
        conn_ = std::move(conn);
        if (std::string problem = CheckSchemaVersion(*conn_); !problem.empty()) return problem;
    }
    // The name may have changed on the settings page since the last round.
    if (std::string problem = RegisterSite(*conn_, siteId, site); !problem.empty()) return problem;
    const ForwardResult backlog = ArchiveBacklog(bundle_, *conn_);
    if (!backlog.error.empty()) return backlog.error;
    counted_ = true;
    waiting_ = Remaining(backlog, {});
    // A long backlog shows its count while it is being sent.
    if (waiting_ > 0)
        Publish({.active = true, .reachable = true, .counted = true, .waiting = waiting_, .error = {}});
    const ForwardResult forwarded = ForwardArchive(bundle_, *conn_);
    waiting_ = Remaining(backlog, forwarded);
    return forwarded.error;
}

void TArchiveForwarder::Disconnect() {
    {
        std::lock_guard lock(interruptMutex_);
        interrupt_.reset();
    }
    conn_.reset();
}

void TArchiveForwarder::Publish(const ForwarderState& state) {
    {
        std::lock_guard lock(stateMutex_);
        if (state == state_) return;
        state_ = state;
    }
    listener_.ForwarderStateChanged(state);
}

}  // namespace quillo::archive
