#pragma once

// Pictures of the program for the README, reviewers and the desktop test, asked for by
// $QUILLO_SCREENSHOT_DIR naming a folder (the program makes the tool only then). Once the main
// window is shown and (with $QUILLO_SCREENSHOT_WAIT=values) the current values have been updated,
// every page is shown in turn and its picture saved as <page>.png (the splash as splash.png, the
// current values with the event log opened as event-log.png), the current-value list is written
// as current-measurement.txt (one row a line, cells separated by tabs) and the file "done" is made.
// When alarms are defined, the device settings of the first channel with alarms attached are
// pictured in advanced mode with their alarm entries as channel-alarms.png, and the alarms page,
// when it lists episodes, is pictured again as wide as its columns (alarms.png).
// $QUILLO_SCREENSHOT_POLL=1 switches the current measurement mode on at start;
// $QUILLO_SCREENSHOT_CLOSE=1 closes the program afterwards as the window's close would.
// $QUILLO_SCREENSHOT_WIZARD_PORT=PATH (a first run on a fresh data directory): before that, the
// installation wizard is walked through with the port PATH, a scan that runs until three loggers
// are found and a channel of the first selected, and its pages saved as wizard-welcome.png,
// wizard-port.png, wizard-scan.png and wizard-end.png.
// $QUILLO_SCREENSHOT_REPORT="GROUP|FROM|TO" (dates as yyyy-MM-dd hh:mm:ss): after the pages, the
// reports page makes the table and then the graph of that group over that period and pictures
// them as reports-table.png and reports-graph.png.
// $QUILLO_SCREENSHOT_ARCHIVE="SITE|GROUP|FROM|TO": then the reports page switches to that site of
// the central archive the data directory joined and pictures its group's graph over that period
// as reports-archive-graph.png.
// The pages are worked through their own accessors, as a user would work their controls.
//
// Threads: GUI thread only.

#include <QDir>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <memory>

namespace quillo {

class TMainForm;
class TUnitsInstallForm;

class TScreenshotMode : public QObject {
    Q_OBJECT
public:
    // What the environment asks for.
    struct Options {
        QString dir;         // $QUILLO_SCREENSHOT_DIR; empty: no pictures
        QString wizardPort;  // $QUILLO_SCREENSHOT_WIZARD_PORT
        bool waitValues = false;
        bool poll = false;
        bool close = false;
        QStringList report;   // group, from, to; empty when not asked for
        QStringList archive;  // site, group, from, to; empty when not asked for
        // Only the trend (current-trend.png): the rows ticked and the points of the first line
        // to wait for; empty when not asked for.
        QList<int> trendRows;
        int trendPoints = 0;

        static Options FromEnvironment();
    };

    // The tool when the environment asks for pictures, else none.
    static std::unique_ptr<TScreenshotMode> FromEnvironment(TMainForm& form, QWidget* splash,
                                                            TUnitsInstallForm* wizard);
    // splash, when given, is pictured too (splash.png); wizard, when given, can be walked.
    TScreenshotMode(TMainForm& form, Options options, QWidget* splash = nullptr,
                    TUnitsInstallForm* wizard = nullptr);
    // Saves every page and the list now; false when a file could not be written.
    bool TakeAll();
    // The file that tells the pictures are all there.
    bool MarkDone();

private:
    enum class Tour { Welcome, Port, ReadyToScan, Scanning, Found, End, Done };
    enum class Report { None, Table, Graph, ArchiveSite, ArchiveGraph, Done };
    static constexpr int kTourLoggers = 3;

    void Check();
    // One step of the wizard's walk, when its page or state has come.
    void StepTour();
    bool SaveWizard(const char* name);
    // A channel's properties with its alarm entries (advanced mode), when alarms are defined.
    bool TakeChannelAlarms(const QDir& dir);
    // The alarms page once more, the window widened so that every column shows, when it lists any.
    bool TakeAlarms(const QDir& dir);
    static constexpr int kMaxPictureWidth = 1200;
    // The form of a new alarm definition (advanced mode), filled in and closed again unsaved.
    bool TakeAlarmDefinition(const QDir& dir);
    // Asks the reports page for the table or the graph; false when the group is not there.
    bool RequestReport(bool graph);
    // The same over the bound configuration of the reports page: group, from, to.
    bool RequestReport(const QStringList& what, bool graph);
    // The next step after the local graph: the archive's site when asked for.
    Report AfterLocalGraph();
    // One step of the report pictures, once the report asked for is shown.
    void StepReport();
    // The trend's picture alone: ticks the rows, waits for the points, saves it.
    void StepTrend();
    void Finish();

    TMainForm& form_;
    QWidget* splash_;
    TUnitsInstallForm* wizard_;
    const Options options_;
    Tour tour_ = Tour::Done;
    bool updated_ = false;
    bool taken_ = false;
    bool trendTicked_ = false;
    Report reportStep_ = Report::None;
    QTimer timer_;
};

}  // namespace quillo
