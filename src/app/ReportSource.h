#pragma once

// Where the reports page reads from: "This PC" (the local report thread of the measuring phase)
// or a site of the central archive the data directory joined. A site's forwarded configuration is
// copied into a bundle of its own and a report thread of its own is made over it, both on this
// object's worker thread, since the server may be slow or gone; the sites are listed there too.
// The page learns the outcome from State(), and the thread to use through the UI link's
// BindReportThread, as it learns the local one; BundleOf tells it which configuration that
// thread reports from.
//
// A site's report thread reaches the UI link through a gate of its own: its own binding never
// passes (this object binds it, in order), and once the thread is being retired nothing of it
// passes any more, so a late table or a wait on the GUI can never come from a thread that is no
// longer shown. A retired thread is stopped before its configuration is freed.
//
// Threads: made, closed and freed on the controller thread; the pages are told to let go of the
// site's thread (`detaching`) before it is freed. SetLocalThread, RequestSites, Choose, State,
// BundleOf and ServerSet from any thread (the GUI's); the work runs on the worker. mutex_ guards
// the published state and the site's objects; nothing waits on the GUI while holding it.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "archive/ArchiveSites.h"
#include "core/WorkerThread.h"
#include "model/UiLink.h"

namespace quillo {

class TMainDBParamsV4;
class TReportThr;

class TReportSource final : public WorkerThread {
public:
    struct TState {
        std::vector<archive::SiteInfo> sites;  // as last listed
        std::string site;                      // the site reported from; empty: this PC
        std::string error;                     // why the last listing or choice failed; empty: none
        bool busy = false;                     // a listing or a choice is under way
        std::uint64_t serial = 0;              // grows with every change of the above
    };

    TReportSource(TMainDBParamsV4& local, TUiLink& ui);
    // Closes, then frees the site's report thread before its configuration.
    ~TReportSource() override;

    // The local report thread ("This PC"), once it is made.
    void SetLocalThread(TReportThr* local);
    // Whether the data directory has joined a central archive (as a site or as a reader).
    bool ServerSet() const;
    // Lists the sites of the archive again.
    void RequestSites();
    // Reports from that site from now on; empty: from this PC. The latest choice wins.
    void Choose(const std::string& site);
    TState State() const;
    // The configuration that report thread reports from when it is the site's; null otherwise
    // (the local one).
    TMainDBParamsV4* BundleOf(const TReportThr* thread) const;
    // Ends the worker and the site's report thread (the objects stay until the destructor, so that
    // a page that still holds the thread never holds a freed one).
    void Close();

protected:
    void Execute() override;

private:
    class TGate;
    struct TSite {
        std::string name;
        std::unique_ptr<archive::TSiteCopy> copy;
        std::unique_ptr<TGate> gate;
        std::unique_ptr<TReportThr> thread;
    };

    void ListSites();
    void Switch(const std::string& site);
    // Binds the given thread (the site's, else the local one) and retires the site shown before.
    void Show(std::unique_ptr<TSite> site);
    static void Retire(std::unique_ptr<TSite> site);
    // Publishes a change of the state.
    template <class F>
    void Publish(F&& change);

    TMainDBParamsV4& local_;
    TUiLink& ui_;
    std::atomic<bool> sitesRequested_{false};
    std::atomic<bool> choiceRequested_{false};
    bool listFailed_ = false;  // worker only: a lost server is one alarm entry, not one per listing

    mutable std::mutex mutex_;
    TState state_;
    std::string pendingSite_;
    TReportThr* localThread_ = nullptr;
    std::unique_ptr<TSite> site_;
};

}  // namespace quillo
