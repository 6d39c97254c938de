#pragma once

// The dialog "Data found ...": searches a folder (a drive just plugged in, or a folder picked on
// the devices page) for loggers' data files, lists the loggers found with their files, and on
// "Apply" imports the new files through the measurement writer, showing the progress. With
// automatic import on, "Apply" presses itself after a countdown.
//
// Threads: GUI thread only. The search and the import run on the import thread, which exists
// from ShowForPath until the dialog (or the "No data found !!" box) has closed. Nothing here
// waits for it: the dialog polls the thread's done event and atomic counters on timers, and the
// dialog and its boxes are opened modally without nested event loops. The import thread reports
// the changed configuration through a link of the dialog's own that posts the message to the GUI
// thread, so stopping the thread from the GUI thread (Detach) never waits on a call that waits
// on the GUI thread.

#include <QDialog>
#include <QElapsedTimer>
#include <QPointer>
#include <deque>
#include <functional>
#include <memory>

#include "model/UiLink.h"

class QLabel;
class QPushButton;
class QTimer;
class QTreeWidget;

namespace quillo {

class TUiHub;

class Event;
class TDBwriteMan;
class TMainDBParamsV4;
class TMeasureLog;
class TztrDatFilesThr;

class TfileMeasureFrm : public QDialog {
    Q_OBJECT

public:
    static constexpr int kCountdownSeconds = 6;

    explicit TfileMeasureFrm(QWidget* parent = nullptr);
    ~TfileMeasureFrm() override;

    void TranslateTexts();

    // Connects the page to the main window's notice board (bindings, changes, detaching, texts).
    void Subscribe(TUiHub& hub);
    // The configuration the files are imported into, and where its measuring phase's writer is
    // (the port control's communication thread owns it). Without both ShowForPath does nothing.
    void SetConfig(TMainDBParamsV4* bundle) { bundle_ = bundle; }
    void SetWriter(TDBwriteMan* writer) { writer_ = writer; }
    // The writer of this port control's communication thread, taken when a folder is searched.
    void SetPortControl(TMeasureLog* portControl) { portControl_ = portControl; }
    // Where "the configuration changed" goes after an import (the main window's link).
    void SetLink(TUiLink* link) { link_ = link; }
    // The countdown's period in ms; 0 leaves the ticks to the owner (CountdownTick).
    void SetCountdownInterval(int ms) { countdownMs_ = ms; }

    // Searches the folder and shows what was found ("No data found !!" when nothing). Returns at
    // once; finished() comes when all is over. A folder given while one is being handled waits
    // its turn.
    void ShowForPath(const QString& folder);
    // A folder is being searched, listed or imported.
    bool Busy() const { return busy_; }
    // Starts the import; the dialog closes when it has ended.
    void ApplyClick();
    // One second of the automatic import's countdown.
    void CountdownTick();
    // The shut-down: ends a running search or import, closes the dialog and lets go of the
    // configuration and the writer before their owners free them. Nothing is shown afterwards.
    void Detach();

    bool Importing() const { return importing_; }

public slots:
    void reject() override;

signals:
    // The handling of a folder is over (the dialog and its boxes are closed).
    void handled();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    // Hands the configuration change on to the main window, on the GUI thread.
    class TImportLink : public TRecordingUiLink {
    public:
        explicit TImportLink(TfileMeasureFrm& owner) : owner_(owner) {}
        void ConfigChanged(TMainDBParamsV4* bundle) override;

    private:
        TfileMeasureFrm& owner_;
    };

    void PollSearch();
    void FillList();
    // The folder is done with: the thread goes, the next folder waiting is taken.
    void Finish();
    void ShowProgress();
    void PollImport();
    void ImportEnded();
    void StopCountdown();
    void ShowApplyCaption();
    // Opens a box; then runs when it has been closed.
    void ShowBox(int icon, const QString& caption, const QString& text, const char* name,
                 std::function<void()> then);

    QLabel* info_ = nullptr;
    QTreeWidget* list_ = nullptr;
    QLabel* progress_ = nullptr;
    QPushButton* apply_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QTimer* countdownTimer_ = nullptr;
    QTimer* progressTimer_ = nullptr;

    TMainDBParamsV4* bundle_ = nullptr;
    TDBwriteMan* writer_ = nullptr;
    TMeasureLog* portControl_ = nullptr;
    TUiLink* link_ = nullptr;
    TImportLink importLink_{*this};
    std::unique_ptr<TztrDatFilesThr> thread_;  // after importLink_: it calls the link until it ends
    Event* done_ = nullptr;                    // of the thread's current request
    QPointer<QObject> box_;                    // the open message box, if any
    QTimer* searchTimer_ = nullptr;
    QString folder_;

    std::deque<QString> pending_;
    bool busy_ = false;
    bool detached_ = false;
    bool importing_ = false;
    int countdown_ = 0;  // seconds left; 0 when no countdown runs
    int countdownMs_ = 1000;
    QElapsedTimer importClock_;
};

}  // namespace quillo
