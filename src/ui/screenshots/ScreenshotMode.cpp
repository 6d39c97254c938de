/*
 * Runs a scripted picture-taking pass over the main window when QUILLO_SCREENSHOT_DIR is set, with
 * the options read from environment variables. A 250 ms timer calls Check, which first steps the
 * installation wizard tour until it is Done. After that it runs only the live-trend stage when
 * trend rows are given, otherwise the report sequence once it has started. Otherwise it takes the
 * whole set of page pictures once the window is visible. Each stage is a small state machine that
 * returns early until the widget it waits for is ready, saves a grab, acts, and moves on. Finish
 * stops the timer, writes a "done" marker file and closes the window when asked.
 */
#include "ScreenshotMode.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTreeView>
#include <algorithm>
#include <cstdio>
#include <utility>

#include "model/Bundle.h"
#include "ui/alarms/AlarmDefsDlg.h"
#include "ui/alarms/AlarmsFr.h"
#include "ui/alarms/AlarmsModel.h"
#include "ui/common/DateTimeText.h"
#include "ui/current/CurrMeasureFr.h"
#include "ui/current/TrendPane.h"
#include "ui/devices/DevConfigFr.h"
#include "ui/devices/InstDevFr.h"
#include "ui/devices/QuilloDevConfFr.h"
#include "ui/events/StatusLogFr.h"
#include "ui/groups/GroupTreeFr.h"
#include "ui/main/MainForm.h"
#include "ui/ports/PortSelectors.h"
#include "ui/reports/ReportChart.h"
#include "ui/reports/ReportFrame.h"
#include "ui/reports/ReportTableModel.h"
#include "ui/wizard/UnitsInstallForm.h"

namespace quillo {

TScreenshotMode::Options TScreenshotMode::Options::FromEnvironment() {
    Options options;
    options.dir = qEnvironmentVariable("QUILLO_SCREENSHOT_DIR");
    options.wizardPort = qEnvironmentVariable("QUILLO_SCREENSHOT_WIZARD_PORT");
    // waitValues needs the exact text "values"; poll and close need exactly "1".
    options.waitValues = qEnvironmentVariable("QUILLO_SCREENSHOT_WAIT") == QLatin1String("values");
    options.poll = qEnvironmentVariable("QUILLO_SCREENSHOT_POLL") == QLatin1String("1");
    options.close = qEnvironmentVariable("QUILLO_SCREENSHOT_CLOSE") == QLatin1String("1");
    // Report is group name, start and end in the standard date-time format. Archive is site,
    // group, start and end. A list with any other count is dropped, which turns that stage off.
    options.report = qEnvironmentVariable("QUILLO_SCREENSHOT_REPORT").split(QLatin1Char('|'));
    if (options.report.size() != 3) options.report.clear();
    options.archive = qEnvironmentVariable("QUILLO_SCREENSHOT_ARCHIVE").split(QLatin1Char('|'));
    if (options.archive.size() != 4) options.archive.clear();
    // "ROW,ROW,...|POINTS"
    const QStringList trend = qEnvironmentVariable("QUILLO_SCREENSHOT_TREND").split(QLatin1Char('|'));
    // For example "0,2|50" ticks rows 0 and 2 and waits until PointCount(0) reaches 50. A row text
    // that is not a number reads as 0.
    if (trend.size() == 2) {
        for (const QString& row : trend[0].split(QLatin1Char(','))) options.trendRows << row.toInt();
        options.trendPoints = trend[1].toInt();
    }
    return options;
}

std::unique_ptr<TScreenshotMode> TScreenshotMode::FromEnvironment(TMainForm& form, QWidget* splash,
                                                                  TUnitsInstallForm* wizard) {
    Options options = Options::FromEnvironment();
    // Without a directory there is no screenshot mode, and the caller gets null.
    if (options.dir.isEmpty()) return nullptr;
    return std::make_unique<TScreenshotMode>(form, std::move(options), splash, wizard);
}

TScreenshotMode::TScreenshotMode(TMainForm& form, Options options, QWidget* splash, TUnitsInstallForm* wizard)
    : form_(form), splash_(splash), wizard_(wizard), options_(std::move(options)), timer_(this) {
    // The tour starts only with both a wizard and a port path to type into it.
    if (wizard_ && !options_.wizardPort.isEmpty()) tour_ = Tour::Welcome;
    // Ticking the measure box makes measurements arrive, which the wait for values and the trend
    // stage depend on.
    if (options_.poll) form_.CurrentView()->MeasureBox()->setChecked(true);
    // updated_ is set by the first measurement update and never cleared.
    connect(&form_, &TMainForm::measurementUpdated, this, [this] { updated_ = true; });
    connect(&timer_, &QTimer::timeout, this, &TScreenshotMode::Check);
    timer_.start(250);
}

void TScreenshotMode::Check() {
    if (tour_ != Tour::Done) {
        StepTour();
        return;
    }
    if (!options_.trendRows.isEmpty()) {
        StepTrend();
        return;
    }
    if (reportStep_ != Report::None) {
        StepReport();
        return;
    }
    // taken_ lets the full set of pictures be taken only once.
    if (taken_ || !form_.isVisible() || (options_.waitValues && !updated_)) return;
    taken_ = true;
    TakeAll();
    // The report sequence starts only when the named group exists; otherwise the run finishes
    // right away.
    if (!options_.report.isEmpty() && RequestReport(false)) {
        reportStep_ = Report::Table;
        return;
    }
    Finish();
}

void TScreenshotMode::StepTrend() {
    if (!form_.isVisible() || !updated_) return;
    TcurrMeasureFr* page = form_.CurrentView();
    // The first visit ticks the rows; later visits wait for enough points.
    if (!trendTicked_) {
        trendTicked_ = true;
        form_.ShowPage(page);
        // Ticked as a click on their check boxes ticks them.
        QAbstractItemModel* rows = page->List()->model();
        for (int row : options_.trendRows)
            rows->setData(rows->index(row, 0), Qt::Checked, Qt::CheckStateRole);
        return;
    }
    if (page->Trend()->PointCount(0) < static_cast<std::size_t>(options_.trendPoints)) return;
    page->Trend()->Refresh();
    // Lets the refreshed trend paint before it is grabbed.
    QApplication::processEvents();
    QDir().mkpath(options_.dir);
    form_.grab().save(QDir(options_.dir).filePath(QStringLiteral("current-trend.png")));
    Finish();
}

void TScreenshotMode::Finish() {
    // Stopped first, so no later Check runs after the done marker is written.
    timer_.stop();
    MarkDone();
    if (options_.close) form_.close();
}

bool TScreenshotMode::RequestReport(bool graph) {
    return RequestReport(options_.report, graph);
}

bool TScreenshotMode::RequestReport(const QStringList& what, bool graph) {
    TReportFrame* reports = form_.ReportsView();
    // The frame's bundle is this PC's or the chosen site's, so an archive group is looked up in
    // the site's configuration.
    TMainDBParamsV4* bundle = reports ? reports->Bundle() : nullptr;
    const TGroup* group = bundle ? bundle->Groups().FindByName(what[0].toStdString()) : nullptr;
    // Returns false without a reports page or without a group of that name; every caller then ends
    // the sequence.
    if (!reports || !group) return false;
    const QString format = StandardDateTimeFormat();
    form_.ShowPage(reports);
    // The groups tab is made current before selecting, so the report is asked for the group rather
    // than a channel.
    reports->ChoicePages()->setCurrentIndex(TReportFrame::GroupsTab);
    reports->Groups()->SelectGroup(group, false);
    reports->SetTableBeginDate(QDateTime::fromString(what[1], format));
    reports->SetTableEndDate(QDateTime::fromString(what[2], format));
    // The result tab shown decides whether RefreshClick asks for a table or a graph.
    reports->ShowPages()->setCurrentIndex(graph ? TReportFrame::GraphTab : TReportFrame::TableTab);
    reports->RefreshClick();
    return true;
}

void TScreenshotMode::StepReport() {
    TReportFrame* reports = form_.ReportsView();
    const QDir dir(options_.dir);
    switch (reportStep_) {
        case Report::Table:
            // Waits until the table result's rows have arrived and the table is on screen.
            if (reports->TableModel()->rowCount() == 0 || !reports->Table()->isVisible()) return;
            QApplication::processEvents();
            form_.grab().save(dir.filePath(QStringLiteral("reports-table.png")));
            // The graph of the same group and period follows; if it cannot be asked for, the
            // sequence ends.
            reportStep_ = RequestReport(true) ? Report::Graph : Report::Done;
            break;
        case Report::Graph:
            // Waits for at least one channel series that has points and a visible chart.
            if (reports->Chart()->ChannelSeriesCount() == 0 || reports->Chart()->SeriesPointCount(0) == 0 ||
                !reports->Chart()->isVisible())
                return;
            QApplication::processEvents();
            form_.grab().save(dir.filePath(QStringLiteral("reports-graph.png")));
            // Either starts switching to the archive site or ends the sequence.
            reportStep_ = AfterLocalGraph();
            break;
        case Report::ArchiveSite:
            // The site's thread and configuration are bound once the source is done.
            if (reports->SourceBusy()) return;
            // Once the source is idle, the selector's current site must be the one asked for;
            // otherwise the switch did not take.
            if (reports->SourceBox()->currentData().toString() != options_.archive[0]) {
                std::fprintf(stderr, "screenshots: the site could not be read from the central archive\n");
                reportStep_ = Report::Done;
            } else {
                // mid(1) drops the site, leaving group, start and end in the same layout as the
                // report option.
                reportStep_ =
                    RequestReport(options_.archive.mid(1), true) ? Report::ArchiveGraph : Report::Done;
            }
            break;
        case Report::ArchiveGraph:
            if (reports->Chart()->ChannelSeriesCount() == 0 || reports->Chart()->SeriesPointCount(0) == 0 ||
                !reports->Chart()->isVisible())
                return;
            QApplication::processEvents();
            form_.grab().save(dir.filePath(QStringLiteral("reports-archive-graph.png")));
            reportStep_ = Report::Done;
            break;
        case Report::None:
        case Report::Done:
            break;
    }
    // Any step that reaches Done finishes within the same tick.
    if (reportStep_ == Report::Done) Finish();
}

TScreenshotMode::Report TScreenshotMode::AfterLocalGraph() {
    if (options_.archive.isEmpty()) return Report::Done;
    TReportFrame* reports = form_.ReportsView();
    const QString site = options_.archive[0];
    // The sites were listed when the page was bound; the choice is the user's.
    if (reports->SourceBox()->findData(site) < 0) {
        std::fprintf(stderr, "screenshots: the central archive lists no site \"%s\"\n", qPrintable(site));
        return Report::Done;
    }
    // Starts the switch; the ArchiveSite step then waits on SourceBusy.
    reports->ChooseSource(site);
    return Report::ArchiveSite;
}

bool TScreenshotMode::SaveWizard(const char* name) {
    // The directory is made here as well, since the tour's pictures are taken before TakeAll runs.
    QDir().mkpath(options_.dir);
    QApplication::processEvents();
    return wizard_->grab().save(QDir(options_.dir).filePath(QString::fromLatin1(name)));
}

void TScreenshotMode::StepTour() {
    using S = TInstallLogic::State;
    if (!wizard_->isVisible()) return;
    const TInstallLogic* logic = wizard_->Logic();
    // A wizard without logic yet counts as Idle, so the state-gated steps keep waiting.
    const S state = logic ? logic->GetState() : S::Idle;
    // The steps run Welcome, Port, ReadyToScan, Scanning, Found, End and Done, each waiting for
    // its page or state before acting.
    switch (tour_) {
        case Tour::Welcome:
            if (wizard_->CurrentPage() != TUnitsInstallForm::StartPage) return;
            SaveWizard("wizard-welcome.png");
            wizard_->NextButton()->click();
            tour_ = Tour::Port;
            break;
        case Tour::Port:
            if (wizard_->CurrentPage() != TUnitsInstallForm::PortPage) return;
            wizard_->PortBox()->SetPortPath(options_.wizardPort);
            SaveWizard("wizard-port.png");
            wizard_->NextButton()->click();
            tour_ = Tour::ReadyToScan;
            break;
        case Tour::ReadyToScan:
            if (state != S::ReadyToScan) return;
            wizard_->ScanButton()->click();
            tour_ = Tour::Scanning;
            break;
        case Tour::Scanning:
            // The scan button is clicked a second time once at least kTourLoggers loggers are
            // found. Found then waits for the logic to return to ReadyToScan.
            if (state != S::Scanning || logic->FoundCount() < kTourLoggers) return;
            wizard_->ScanButton()->click();
            tour_ = Tour::Found;
            break;
        case Tour::Found: {
            if (state != S::ReadyToScan) return;
            // The first logger's first channel, as a user naming it would see it.
            QTreeView* tree = wizard_->DevConfig()->Tree()->Tree();
            const QAbstractItemModel* model = tree->model();
            // The first child of the first top-level row.
            const QModelIndex channel = model->index(0, 0, model->index(0, 0));
            tree->expand(channel.parent());
            tree->setCurrentIndex(channel);
            SaveWizard("wizard-scan.png");
            wizard_->NextButton()->click();
            tour_ = Tour::End;
            break;
        }
        case Tour::End:
            if (wizard_->CurrentPage() != TUnitsInstallForm::EndPage) return;
            SaveWizard("wizard-end.png");
            wizard_->FinishButton()->click();
            tour_ = Tour::Done;
            break;
        case Tour::Done:
            break;
    }
}

bool TScreenshotMode::TakeAll() {
    QDir().mkpath(options_.dir);
    const QDir dir(options_.dir);
    bool ok = true;
    // The last visible page in the list is remembered, so it can be shown again after the
    // pictures.
    QWidget* before = nullptr;
    for (const auto& [name, page] : form_.Pages()) {
        if (page->isVisible()) before = page;
    }
    for (const auto& [name, page] : form_.Pages()) {
        form_.ShowPage(page);
        QApplication::processEvents();
        // The save is written before "&& ok", so each picture is still taken after an earlier
        // failure.
        ok = form_.grab().save(dir.filePath(name + QStringLiteral(".png"))) && ok;
    }
    // The current values with the event log opened below them, as after an alarm.
    if (TstatusLogFr* log = form_.StatusLog()) {
        // The log's earlier visibility is put back after its picture.
        const bool wasVisible = log->LogVisible();
        form_.ShowPage(form_.CurrentView());
        log->ShowLog(true);
        QApplication::processEvents();
        ok = form_.grab().save(dir.filePath(QStringLiteral("event-log.png"))) && ok;
        log->ShowLog(wasVisible);
        QApplication::processEvents();
    }
    ok = TakeChannelAlarms(dir) && ok;
    ok = TakeAlarms(dir) && ok;
    ok = TakeAlarmDefinition(dir) && ok;
    if (before) form_.ShowPage(before);
    // The splash is grabbed after the pages are restored.
    if (splash_) ok = splash_->grab().save(dir.filePath(QStringLiteral("splash.png"))) && ok;

    // One tab-separated UTF-8 line per row of the current-values list. A list without a model, or
    // a file that does not open, counts as a failure.
    QFile list(dir.filePath(QStringLiteral("current-measurement.txt")));
    if (QTreeView* view = form_.CurrentView()->List(); view->model() && list.open(QIODevice::WriteOnly)) {
        const QAbstractItemModel* m = view->model();
        for (int r = 0; r < m->rowCount(); ++r) {
            QStringList cells;
            for (int c = 0; c < m->columnCount(); ++c) cells << m->index(r, c).data().toString();
            list.write((cells.join(QLatin1Char('\t')) + QLatin1Char('\n')).toUtf8());
        }
        list.close();
    } else {
        ok = false;
    }
    return ok;
}

bool TScreenshotMode::TakeChannelAlarms(const QDir& dir) {
    TMainDBParamsV4* bundle = form_.Bundle();
    TquilloDevConfFr* devices = form_.DevicesView();
    // Nothing to show counts as success, so a configuration without alarm definitions does not
    // fail the run.
    if (!bundle || !devices || bundle->AlarmDefs().Items().empty()) return true;
    // The first channel with alarms attached, else the first channel.
    TInUnitV4* shown = nullptr;
    for (TUnitV4* device : bundle->Units().Devices(false)) {
        for (TInUnitV4* channel : device->Inputs(false, true)) {
            // Once shown has alarms it is never replaced, so this keeps the first such channel.
            if (!shown || (shown->Alarms().Empty() && !channel->Alarms().Empty())) shown = channel;
        }
    }
    if (!shown) return true;
    const bool advanced = form_.AdvancedMode();
    form_.ShowPage(devices);
    // Advanced mode is switched on only for the picture, then put back along with the cleared
    // selection.
    form_.SetAdvancedMode(true);
    TinstDevFr* tree = devices->DevConfig()->Tree();
    tree->Tree()->setCurrentIndex(tree->Model()->IndexOf(shown));
    QApplication::processEvents();
    const bool ok = form_.grab().save(dir.filePath(QStringLiteral("channel-alarms.png")));
    tree->Tree()->setCurrentIndex({});
    form_.SetAdvancedMode(advanced);
    QApplication::processEvents();
    return ok;
}

bool TScreenshotMode::TakeAlarms(const QDir& dir) {
    TalarmsFr* alarms = form_.AlarmsView();
    if (!alarms || alarms->Model()->rowCount() == 0) return true;
    // Every column in the picture: the window as wide as the list's columns, for a moment.
    const QSize size = form_.size();
    // For example, a 1400-pixel header in a 1000-pixel window whose viewport is 950 gives 1400 +
    // 50 + 8 = 1458. That is capped at kMaxPictureWidth and never narrower than the window already
    // is.
    const int wanted =
        alarms->List()->header()->length() + (form_.width() - alarms->List()->viewport()->width()) + 8;
    form_.ShowPage(alarms);
    form_.resize(std::max(size.width(), std::min(wanted, kMaxPictureWidth)), size.height());
    QApplication::processEvents();
    const bool ok = form_.grab().save(dir.filePath(QStringLiteral("alarms.png")));
    // The window's size is put back before the next picture.
    form_.resize(size);
    QApplication::processEvents();
    return ok;
}

bool TScreenshotMode::TakeAlarmDefinition(const QDir& dir) {
    TalarmsFr* alarms = form_.AlarmsView();
    // A missing page or configuration is skipped as success, but a missing dialog or editor
    // returns false.
    if (!alarms || !form_.Bundle()) return true;
    const bool advanced = form_.AdvancedMode();
    form_.ShowPage(alarms);
    form_.SetAdvancedMode(true);
    alarms->ShowDefinitions();
    TalarmDefsDlg* definitions = alarms->DefinitionsDialog();
    bool ok = false;
    if (definitions) {
        // A new definition opens the editor, which is filled with sample texts, grabbed and then
        // rejected rather than accepted.
        definitions->NewDefinition();
        if (TalarmDefEditDlg* editor = definitions->Editor()) {
            editor->NameEdit()->setText(QStringLiteral("Boiler room caretaker"));
            editor->NotifyBox()->setChecked(true);
            editor->ProgramEdit()->setText(QStringLiteral("/usr/local/bin/page-caretaker"));
            editor->ArgumentsEdit()->setPlainText(
                QStringLiteral("--room\nBoiler room\n--say\nit's \"too hot\" ($QUILLO_ALARM_VALUE)"));
            editor->AddressesEdit()->setPlainText(
                QStringLiteral("caretaker@example.org\nnight-shift@example.org"));
            QApplication::processEvents();
            ok = editor->grab().save(dir.filePath(QStringLiteral("alarm-definition.png")));
            editor->reject();
        }
        definitions->close();
    }
    form_.SetAdvancedMode(advanced);
    QApplication::processEvents();
    return ok;
}

bool TScreenshotMode::MarkDone() {
    // An empty marker file is created or truncated; Finish ignores whether it opened.
    QFile done(QDir(options_.dir).filePath(QStringLiteral("done")));
    return done.open(QIODevice::WriteOnly);
}

}  // namespace quillo
