#pragma once

// The "Reports" page: the user picks a group or a single channel and a period, and asks for a
// table or a graph. The choice goes to the report thread's pending fields; its progress codes
// hide and show the results; the table reads its cells from the thread's table result as they
// are painted, the graph tab shows the thread's chart model. "Print..." prints the result of the
// tab shown, "Export..." writes the table to a CSV or text file (the type its name says, else the
// filter's). The period comes from the pickers or, in two clicks, from a ready-made one; the last
// period is kept in the user's settings and comes back at the next start. A period that starts
// later than it ends is said on the page and holds the actions back.
//
// Above the choice, a source selector ("This PC", then the sites of the central archive the data
// directory joined; hidden without one) hands the choice to the report source of the measuring
// phase; the page then works with the report thread bound to it and lists the groups and
// channels of that thread's configuration. What the source did is read from its state on a
// timer while it works: a site that cannot be read is said in the result panels.
//
// Threads: GUI thread only. The report thread reaches the page through the main window's link:
// ReportProgress and ReportTableColumns run on the GUI thread.

#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "reports/ReportPageState.h"
#include "reports/ReportPeriod.h"

class QCheckBox;
class QComboBox;
class QDateEdit;
class QDoubleSpinBox;
class QFileDialog;
class QGroupBox;
class QLabel;
class QPushButton;
class QTabWidget;
class QTimer;
class QTableView;
class QTimeEdit;
class QToolButton;

namespace quillo {

class TUiHub;

class TMainDBParamsV4;
class TPrintRep;
class TReportSource;
class TReportChart;
class TReportTableModel;
class TReportThr;
class TUiLink;
class TgroupTreeFr;
class TinUnitListViewFr;

class TReportFrame : public QWidget {
    Q_OBJECT

public:
    enum Tab { TableTab = 0, GraphTab = 1 };
    enum ChoiceTab { GroupsTab = 0, ChannelsTab = 1 };

    // Runs the export's save dialog modally; returns its result code (QDialog::Accepted or not).
    using FileDialogRunner = std::function<int(QFileDialog&)>;

    explicit TReportFrame(QWidget* parent = nullptr);
    ~TReportFrame() override;

    // Texts of the page, and the pickers in the language's locale; the period stays.
    void TranslateTexts();
    // Connects the page to the main window's notice board (bindings, changes, detaching, texts).
    void Subscribe(TUiHub& hub);
    // The configuration (not owned).
    void SetConfig(TMainDBParamsV4* bundle);
    void SetLink(TUiLink* link) { link_ = link; }
    // The report thread (not owned); the kind of the tab shown becomes its pending kind.
    void SetReportThread(TReportThr* reportThread);
    // Where the reports come from (not owned; null: this PC only). Lists the archive's sites.
    void SetReportSource(TReportSource* source);
    // Reports from that site of the central archive from now on; empty: from this PC.
    void ChooseSource(const QString& site);
    // The installed channels changed.
    void RefreshChannels();
    // The groups changed.
    void RefreshGroups();
    // A report progress code of the report thread (without 0x10000).
    void ReportProgress(int code);
    // The table result's columns (titles and pixel widths, the date column first) and rows.
    void ReportTableColumns(const std::vector<std::string>& titles, const std::vector<int>& widths,
                            std::int32_t rowCount);
    // Shut-down: lets go of the configuration and the report thread and empties the views.
    void Detach();

    // The buttons of the page (also reached through the main window).
    void RefreshClick();
    void PrintClick();
    void ExportClick();

    // Published period operations: table and graph share the pickers.
    void SetTableBeginDate(const QDateTime& value);
    void SetTableEndDate(const QDateTime& value);
    void SetChartBeginDate(const QDateTime& value) { SetTableBeginDate(value); }
    void SetChartEndDate(const QDateTime& value) { SetTableEndDate(value); }
    // Sets the pickers to a ready-made period at the present moment.
    void ApplyPreset(TPeriodPreset preset);
    // The graph of these channels (identifiers) over the period from this PC's month files, as the
    // live trend asks for it: chosen as TrendReportChoice says, the period in the pickers.
    void ShowChannelsGraph(const std::vector<std::int32_t>& channels, TDateTime start, TDateTime end);

    // Tests replace the modal run of the save dialog.
    void SetFileDialogRunner(FileDialogRunner runner) { fileDialogRunner_ = std::move(runner); }

    TReportThr* ReportThread() const { return thread_; }
    // The configuration the lists show: this PC's or the chosen site's.
    TMainDBParamsV4* Bundle() const { return bundle_; }
    // The source selector: "This PC" first, then the sites by name (their name as item data).
    QComboBox* SourceBox() const { return sourceBox_; }
    // The source is still listing the sites or switching.
    bool SourceBusy() const { return sourceBusy_; }
    TgroupTreeFr* Groups() const { return groups_; }
    TinUnitListViewFr* Channels() const { return channels_; }
    QTableView* Table() const { return table_; }
    TReportTableModel* TableModel() const { return model_; }
    TReportChart* Chart() const { return chart_; }
    // The tabs of the choice (ChoiceTab) and of the result (Tab).
    QTabWidget* ChoicePages() const { return choicePages_; }
    QTabWidget* ShowPages() const { return showPages_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    // The panels of the page; each sets the members it holds.
    QTabWidget* MakeChoicePanel();
    QTabWidget* MakeResultPages();
    QWidget* MakeTablePanel();
    QWidget* MakeChartPanel();
    QWidget* MakeDisplayOptions(QWidget* parent);
    QWidget* MakePeriodBar();
    QWidget* MakeButtonBar();
    void ConnectPanels();
    // The source selector over the choice panel.
    QWidget* MakeSourceColumn(QWidget* choice);
    // The configuration of the thread bound: the site's when it is one, else this PC's.
    void FollowSourceBundle();
    void SourceConfigChanged();
    void RequestSourceSites();
    void StartSourcePoll();
    // Takes up what the report source did since the last look.
    void PollSource();
    void ShowSourceText(const QString& text);
    // A site's report that lacks records: the page's error state in place of the result.
    void ShowLostSourceReport(int code);

    QDateTime Start() const;
    QDateTime End() const;
    // The period kept in the user's settings, else today's.
    void RestorePeriod();
    // Keeps the period in the user's settings when the user changed it.
    void SavePeriod();
    void PeriodChanged();
    void ApplyPickerLocale();
    int Kind() const;
    void ChoiceTabChanged();
    void ShowTabChanged();
    // The page's actions from state_: the one place that enables and shows them.
    void ApplyState();
    // Hands period, kind, group and channel to the thread and returns the title of the
    // report, empty when nothing is selected for the kind.
    QString PrepareRequest(bool graph);
    void TableRefresh();
    void GraphRefresh();
    void ShowChart();
    void CustomBoundsClick(bool checked);
    void BoundChanged(bool minimumChanged);
    void MinBoundExit();
    void MaxBoundExit();
    void SetBoundsQuietly(double minimum, double maximum);
    void ColourBoundEdit(QDoubleSpinBox* edit, bool wrong);
    void SetPanelText(QLabel* label, const QString& text);
    void ToggleDisplayOptions();

    TMainDBParamsV4* bundle_ = nullptr;
    TUiLink* link_ = nullptr;
    TReportThr* thread_ = nullptr;
    std::unique_ptr<TPrintRep> printRep_;
    FileDialogRunner fileDialogRunner_;
    TReportPageState state_;
    bool suppressBoundEvents_ = false;
    // The labels hold a report's title rather than their first text.
    bool tableTitled_ = false;
    bool chartTitled_ = false;
    // The pickers changed since the period was restored: it is kept at the end.
    bool periodEdited_ = false;
    bool restoringPeriod_ = false;

    QTabWidget* choicePages_ = nullptr;  // RepPageControl
    TgroupTreeFr* groups_ = nullptr;
    TinUnitListViewFr* channels_ = nullptr;
    QTabWidget* showPages_ = nullptr;  // ShowDataPageControl
    QWidget* tablePanel_ = nullptr;
    QLabel* tablePanelText_ = nullptr;
    QLabel* tableLabel_ = nullptr;
    QTableView* table_ = nullptr;
    TReportTableModel* model_ = nullptr;
    QWidget* chartPanel_ = nullptr;
    QLabel* chartPanelText_ = nullptr;
    QLabel* chartLabel_ = nullptr;
    TReportChart* chart_ = nullptr;
    QToolButton* optionsButton_ = nullptr;
    QWidget* optionsBody_ = nullptr;
    QGroupBox* customBounds_ = nullptr;
    QLabel* minLabel_ = nullptr;
    QLabel* maxLabel_ = nullptr;
    QDoubleSpinBox* minBound_ = nullptr;
    QDoubleSpinBox* maxBound_ = nullptr;
    QLabel* fromLabel_ = nullptr;
    QLabel* toLabel_ = nullptr;
    QDateEdit* startDate_ = nullptr;
    QTimeEdit* startTime_ = nullptr;
    QDateEdit* endDate_ = nullptr;
    QTimeEdit* endTime_ = nullptr;
    QToolButton* presets_ = nullptr;
    QLabel* periodMessage_ = nullptr;
    QPushButton* refresh_ = nullptr;
    QPushButton* print_ = nullptr;
    QPushButton* export_ = nullptr;
    QCheckBox* showCursor_ = nullptr;

    // The source of the reports.
    TReportSource* source_ = nullptr;
    TMainDBParamsV4* localBundle_ = nullptr;
    QLabel* sourceLabel_ = nullptr;
    QComboBox* sourceBox_ = nullptr;
    QTimer* sourcePoll_ = nullptr;
    std::uint64_t sourceSerial_ = 0;
    bool sourceServer_ = false;
    bool sourceBusy_ = false;  // the source works on a listing or a choice
    bool sourceErrorShown_ = false;
    bool sourceTextShown_ = false;  // the panels say something of the source
};

}  // namespace quillo
