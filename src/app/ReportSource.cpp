/*
 * Runs site switching and site listing on a worker loop fed by two atomic request flags, and
 * publishes each outcome into a mutex-guarded state whose serial lets the page spot changes.
 * Switch builds a TSite (copy, gate and thread) and hands it to Show. Show swaps it in under the
 * lock, closes the old gate, binds the new thread outside the lock and only then retires the old
 * site. Retire frees the thread before the gate and the copy that the thread uses.
 */
#include "ReportSource.h"

#include <utility>

#include "archive/Pg.h"
#include "core/Log.h"
#include "core/Tr.h"
#include "model/Bundle.h"
#include "reports/ReportThr.h"

namespace quillo {

// The UI link as a site's report thread sees it: everything passes to the real link but the
// thread's own binding, until the gate is closed; then nothing passes.
class TReportSource::TGate final : public TUiLink {
public:
    explicit TGate(TUiLink& ui) : ui_(ui) {}
    // Once false, the forwarding methods below drop their calls and AskYesNo answers false;
    // nothing sets it back to true.
    void Close() { open_.store(false); }

    void ConfigChanged(TMainDBParamsV4* bundle) override {
        if (open_.load()) ui_.ConfigChanged(bundle);
    }
    void InstallListChanged(TMainDBParamsV4* bundle) override {
        if (open_.load()) ui_.InstallListChanged(bundle);
    }
    void GroupsChanged(TMainDBParamsV4* bundle) override {
        if (open_.load()) ui_.GroupsChanged(bundle);
    }
    void BusyPulse(TBusySource source) override {
        if (open_.load()) ui_.BusyPulse(source);
    }
    void ShowWindows(TShowCommand command) override {
        if (open_.load()) ui_.ShowWindows(command);
    }
    void ReportProgress(int code) override {
        if (open_.load()) ui_.ReportProgress(code);
    }
    // Bindings from the site's thread are swallowed; only Show binds the pages.
    void BindBundle(TMainDBParamsV4*) override {}
    void BindPortControl(TMeasureLog*) override {}
    void BindReportThread(TReportThr*) override {}
    void ChannelValue(TInUnitV4* channel) override {
        if (open_.load()) ui_.ChannelValue(channel);
    }
    void InstallState() override {}
    void ReportTableColumns(const std::vector<std::string>& titles, const std::vector<int>& widths,
                            std::int32_t rowCount) override {
        if (open_.load()) ui_.ReportTableColumns(titles, widths, rowCount);
    }
    bool AskYesNo(const std::string& caption, const std::string& text, TMessageIcon icon) override {
        return open_.load() && ui_.AskYesNo(caption, text, icon);
    }
    void ShowMessage(const std::string& caption, const std::string& text, TMessageIcon icon) override {
        if (open_.load()) ui_.ShowMessage(caption, text, icon);
    }
    // These three only read the GUI's settings, and they pass even after Close.
    bool CurrentMeasurementChecked() override { return ui_.CurrentMeasurementChecked(); }
    bool AutoDownloadChecked() override { return ui_.AutoDownloadChecked(); }
    TDateTime DownloadStartMoment() override { return ui_.DownloadStartMoment(); }

private:
    TUiLink& ui_;
    std::atomic<bool> open_{true};
};

TReportSource::TReportSource(TMainDBParamsV4& local, TUiLink& ui)
    : WorkerThread("report source"), local_(local), ui_(ui) {
    // Called in the body, after every member is set, since Execute may read them as soon as the
    // worker runs.
    Start();
}

TReportSource::~TReportSource() {
    // Close stops the worker first, so no Switch can put a new site into site_ while it is taken
    // below.
    Close();
    std::unique_ptr<TSite> site;
    {
        std::lock_guard lock(mutex_);
        site = std::move(site_);
    }
    Retire(std::move(site));
}

void TReportSource::Close() {
    // The worker stops first so that no Switch can replace site_ after the gate is closed below.
    StopAndWait();
    TReportThr* thread = nullptr;
    {
        std::lock_guard lock(mutex_);
        if (site_) {
            // The gate closes before the thread is stopped, so the thread's last calls no longer
            // reach the UI.
            site_->gate->Close();
            thread = site_->thread.get();
        }
    }
    if (thread) thread->StopAndWait();
}

void TReportSource::SetLocalThread(TReportThr* local) {
    std::lock_guard lock(mutex_);
    localThread_ = local;
}

bool TReportSource::ServerSet() const {
    return !local_.Params().ArchiveServer().empty();
}

template <class F>
void TReportSource::Publish(F&& change) {
    std::lock_guard lock(mutex_);
    // The change and the serial bump happen under one lock, so a reader that sees a new serial
    // also sees the change.
    change(state_);
    ++state_.serial;
}

void TReportSource::RequestSites() {
    Publish([](TState& s) {
        s.busy = true;
        s.error.clear();
    });
    // Several calls before the worker runs collapse into one listing, because the flag is only
    // true or false.
    sitesRequested_.store(true);
    Wake();
}

void TReportSource::Choose(const std::string& site) {
    Publish([this, &site](TState& s) {
        s.busy = true;
        s.error.clear();
        // Only the latest pending site is kept; an earlier choice that the worker has not yet
        // taken is overwritten.
        pendingSite_ = site;
    });
    choiceRequested_.store(true);
    Wake();
}

TReportSource::TState TReportSource::State() const {
    std::lock_guard lock(mutex_);
    return state_;
}

TMainDBParamsV4* TReportSource::BundleOf(const TReportThr* thread) const {
    std::lock_guard lock(mutex_);
    // Any pointer other than the current site's thread gives null, including a retired site's
    // thread or the local one.
    return thread && site_ && site_->thread.get() == thread ? &site_->copy->Bundle() : nullptr;
}

void TReportSource::Execute() {
    for (;;) {
        bool worked = false;
        // A choice is handled before a listing in each pass; exchange clears the flag, so each
        // request is done once however often it was set.
        if (choiceRequested_.exchange(false)) {
            std::string site;
            {
                std::lock_guard lock(mutex_);
                site = pendingSite_;
            }
            Switch(site);
            worked = true;
        }
        // Checked between the two tasks, so that Close does not also wait for a listing after a
        // switch.
        if (Terminated()) break;
        if (sitesRequested_.exchange(false)) {
            ListSites();
            worked = true;
        }
        if (Terminated()) break;
        if (!worked) {
            {
                // Under the lock that the requests take: a request is either seen here or wakes
                // the wait below.
                std::lock_guard lock(mutex_);
                // busy is cleared only when a pass found nothing to do and no request has come
                // since, so the page sees busy until the last request is served.
                if (!choiceRequested_.load() && !sitesRequested_.load() && state_.busy) {
                    state_.busy = false;
                    ++state_.serial;
                }
            }
            WaitForWake();
        }
    }
}

void TReportSource::ListSites() {
    const std::string server = local_.Params().ArchiveServer();
    std::vector<archive::SiteInfo> sites;
    std::string error;
    // An empty server setting gives an empty list with no error.
    if (!server.empty()) {
        archive::PgConnection conn(server);
        if (!conn.IsOpen())
            error = trf("Cannot reach the archive server: %s", conn.Error().c_str());
        else
            sites = archive::ListSites(conn, error);
    }
    if (!error.empty()) {
        sites.clear();
        // Only the first failure in a row is logged; the next successful listing resets
        // listFailed_.
        if (!listFailed_)
            AddLogEntry(trf("The sites of the central archive cannot be listed: %s", error.c_str()), 0);
    }
    listFailed_ = !error.empty();
    Publish([&](TState& s) {
        s.sites = std::move(sites);
        s.error = error;
    });
}

void TReportSource::Switch(const std::string& site) {
    // An empty site means this PC: the site shown before is retired and the local thread is bound.
    if (site.empty()) {
        Show(nullptr);
        Publish([](TState& s) {
            s.site.clear();
            s.error.clear();
        });
        return;
    }
    std::string error;
    std::unique_ptr<archive::TSiteCopy> copy = archive::OpenSiteCopy(local_, site, error);
    if (!copy) {
        AddLogEntry(trf("The reports of site %s cannot be read from the central archive: %s", site.c_str(),
                        error.c_str()),
                    0);
        // This PC's reports stay at hand.
        Show(nullptr);
        // The error reaches the page while the site name is cleared, since the local thread is now
        // bound.
        Publish([&error](TState& s) {
            s.site.clear();
            s.error = error;
        });
        return;
    }
    auto next = std::make_unique<TSite>();
    next->name = site;
    next->copy = std::move(copy);
    next->gate = std::make_unique<TGate>(ui_);
    // The reader factory holds the copy's raw pointer; Retire frees the thread before the copy, so
    // the factory cannot be called on a freed copy.
    const archive::TSiteCopy* source = next->copy.get();
    next->thread = std::make_unique<TReportThr>(next->copy->Bundle(), *next->gate,
                                                [source] { return source->NewReader(); });
    Show(std::move(next));
    Publish([&site](TState& s) {
        s.site = site;
        s.error.clear();
    });
}

void TReportSource::Show(std::unique_ptr<TSite> site) {
    std::unique_ptr<TSite> old;
    TReportThr* shown = nullptr;
    {
        std::lock_guard lock(mutex_);
        old = std::move(site_);
        // The old gate closes under the lock, before the new thread is bound, so late calls from
        // the old thread are dropped from here on.
        if (old) old->gate->Close();
        site_ = std::move(site);
        // With no site, the thread given to SetLocalThread is bound; it is null until that has
        // been called.
        shown = site_ ? site_->thread.get() : localThread_;
    }
    // Waits until the pages took it: from here on none of them holds the old thread.
    ui_.BindReportThread(shown);
    Retire(std::move(old));
}

void TReportSource::Retire(std::unique_ptr<TSite> site) {
    if (!site) return;
    // The thread reads the configuration until it has ended.
    site->thread.reset();
    // The gate goes after the thread, since the thread was made with a reference to it.
    site->gate.reset();
    site->copy.reset();
}

}  // namespace quillo
