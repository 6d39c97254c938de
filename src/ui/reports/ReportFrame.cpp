/*
 * Builds and drives the reports page: a group or channel choice on the right, a table tab and a
 * graph tab in the middle, and a period bar and a button bar below, with a source selector for a
 * central archive. A refresh writes the period, the report kind and the selection into the report
 * thread's pending request and asks it for a table or a graph. The thread's progress codes come
 * back through ReportProgress, which swaps each panel between its result and a centred text.
 * Period changes, tab changes and progress codes each fold into state_, and ApplyState turns that
 * into enabled and visible buttons. The source selector asks the report source for sites or for
 * one site, then polls the source's state on a timer until it is no longer busy.
 */
#include "ReportFrame.h"

#include <QCalendarWidget>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTimeEdit>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>

#include "ReportChart.h"
#include "ReportTableModel.h"
#include "app/MeasureLog.h"
#include "app/ReportChannels.h"
#include "app/ReportSource.h"
#include "app/TrendPageState.h"
#include "core/AppInfo.h"
#include "core/DateTime.h"
#include "model/Bundle.h"
#include "reports/ReportExport.h"
#include "reports/ReportThr.h"
#include "ui/common/CaptionBar.h"
#include "ui/common/DateTimeText.h"
#include "ui/common/Pickers.h"
#include "ui/common/QtTr.h"
#include "ui/common/Questions.h"
#include "ui/common/UiHub.h"
#include "ui/common/UserSettings.h"
#include "ui/common/ViewColours.h"
#include "ui/groups/GroupTreeFr.h"
#include "ui/groups/InUnitListViewFr.h"
#include "ui/reports/PrintRep.h"

namespace quillo {

namespace {

// Passed as both bounds to SetCustomBounds by GraphRefresh when the custom bounds box is
// unchecked.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// The range of each bound edit is -1e9 to 1e9; the spin box clamps a typed value that lies outside
// it.
constexpr double kBoundLimit = 1e9;
// Minimum width of the group and channel tabs on the right.
constexpr int kChoiceMinWidth = 168;
constexpr int kHeaderPadding = 16;  // a column's margins around its widest text
// Margin given to the table and graph caption bars.
constexpr int kCaptionMargin = 3;
// Minimum width shared by Refresh, Print and Export.
constexpr int kButtonMinWidth = 90;
// The period kept in the user's settings, in the standard form.
constexpr const char* kPeriodStartKey = "REPFROM";
constexpr const char* kPeriodEndKey = "REPTO";

// Background of a bound edit whose value contradicts the other bound (see BoundChanged).
QColor WrongBoundColor() {
    return {255, 225, 225};
}

// A new widget with its object name.
template <class Widget>
Widget* Named(QWidget* parent, const char* name) {
    // With a null parent, the widget is reparented later, when a layout or addTab takes it.
    auto* widget = new Widget(parent);
    widget->setObjectName(QLatin1String(name));
    return widget;
}

// A tab's sheet: the content over all of it.
QWidget* Sheet(QWidget* content, const char* name) {
    // Made without a parent: addTab reparents the sheet to its tab widget, and the layout
    // reparents the content to the sheet.
    auto* sheet = Named<QWidget>(nullptr, name);
    auto* layout = new QVBoxLayout(sheet);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(content);
    return sheet;
}

// The text a panel shows in its middle while its result is being made.
QLabel* MakePanelText(QWidget* parent, const char* name) {
    auto* label = Named<QLabel>(parent, name);
    label->setAlignment(Qt::AlignCenter);
    label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // Hidden until SetPanelText gives it text; it shares the panel's stretch with the table or
    // chart, which ReportProgress hides while the text shows.
    label->hide();
    return label;
}

// Spin box for one bound of the graph's value axis, with three decimals within plus or minus
// kBoundLimit.
QDoubleSpinBox* MakeBoundEdit(QWidget* parent, const char* name) {
    auto* edit = Named<QDoubleSpinBox>(parent, name);
    edit->setRange(-kBoundLimit, kBoundLimit);
    edit->setDecimals(3);
    edit->setMinimumWidth(90);
    return edit;
}

// The core's filter string ("text|pattern|text|pattern") as Qt's name filters.
QStringList QtNameFilters(const std::string& filter) {
    // Example: "CSV files|*.csv|Text files|*.txt" splits into four parts, so pairs (0,1) and (2,3)
    // give "CSV files (*.csv)" and "Text files (*.txt)". A text that already holds a parenthesis
    // is kept as it is. An odd trailing part is dropped because the loop needs i + 1 in range, and
    // an empty filter gives an empty list.
    const QStringList parts = QString::fromStdString(filter).split(QLatin1Char('|'));
    QStringList filters;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        const QString& text = parts[i];
        filters << (text.contains(QLatin1Char('('))
                        ? text
                        : text + QStringLiteral(" (") + parts[i + 1] + QLatin1Char(')'));
    }
    return filters;
}

}  // namespace

// Order matters. The Make functions create every widget the later steps touch, and ConnectPanels
// needs all of them. TranslateTexts fills every caption, including sourceLabel_ from
// MakeSourceColumn. RestorePeriod comes last, so its picker changes already reach PeriodChanged.
TReportFrame::TReportFrame(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("ReportFrame"));

    // The panels in the order of the focus chain.
    choicePages_ = MakeChoicePanel();
    showPages_ = MakeResultPages();
    QWidget* periodBar = MakePeriodBar();
    QWidget* buttonBar = MakeButtonBar();

    auto* top = new QHBoxLayout;
    top->setSpacing(4);
    // The result tabs take all the spare width; the source column keeps its own.
    top->addWidget(showPages_, 1);
    // Puts the choice tabs under the source selector and creates sourceBox_ and sourcePoll_, which
    // TranslateTexts and Detach use.
    top->addWidget(MakeSourceColumn(choicePages_));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->setSpacing(2);
    layout->addLayout(top, 1);
    layout->addWidget(periodBar);
    layout->addWidget(buttonBar);

    ConnectPanels();
    // The toggled connection fires only on changes, so the chart is given the box's initial
    // checked state here.
    chart_->SetCursorEnabled(showCursor_->isChecked());
    // Seeds state_ with the current tab and the widgets' visibility, and applies the first button
    // states.
    ShowTabChanged();
    TranslateTexts();
    // Its picker changes run PeriodChanged, so state_ follows the restored period without counting
    // it as a user edit.
    RestorePeriod();
}

// Right side: what the report is of, a group or a channel.
QTabWidget* TReportFrame::MakeChoicePanel() {
    // The tabs are added in the order of the GroupsTab and ChannelsTab indices that Kind,
    // TranslateTexts and ShowChannelsGraph use.
    auto* pages = Named<QTabWidget>(this, "RepPageControl");
    pages->setDocumentMode(true);
    pages->setMinimumWidth(kChoiceMinWidth);
    groups_ = Named<TgroupTreeFr>(nullptr, "groupTreeFr");
    channels_ = Named<TinUnitListViewFr>(nullptr, "inUnitListViewFr");
    // The channel list shows its header; TranslateTexts gives it the column title.
    channels_->List()->setHeaderHidden(false);
    // Tab titles stay empty here; TranslateTexts fills them and refills them on each retranslate.
    pages->addTab(Sheet(groups_, "RepGroupTabSheet"), QString());
    pages->addTab(Sheet(channels_, "RepInUnitsTabSheet"), QString());
    return pages;
}

// Client area: the table and the graph, a tab each.
QTabWidget* TReportFrame::MakeResultPages() {
    auto* pages = Named<QTabWidget>(this, "ShowDataPageControl");
    tablePanel_ = MakeTablePanel();
    chartPanel_ = MakeChartPanel();
    // Added in the order of the TableTab and GraphTab indices that RefreshClick, PrintClick and
    // ShowTabChanged compare against.
    pages->addTab(Sheet(tablePanel_, "ShowTableSheet"), QString());
    pages->addTab(Sheet(chartPanel_, "ShowGraphSheet"), QString());
    return pages;
}

QWidget* TReportFrame::MakeTablePanel() {
    auto* panel = Named<QWidget>(nullptr, "TabPanel");
    tableLabel_ = MakeCaptionBar(panel, "TableLabel", Qt::AlignCenter, kCaptionMargin);
    table_ = Named<QTableView>(panel, "VST");
    // The table view owns the model; SetReportThread and Detach later hand it the thread or null.
    model_ = new TReportTableModel(table_);
    table_->setModel(model_);
    table_->setItemDelegate(new TSelectedTextDelegate(table_));
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    // One whole row is selected at a time, and no cell can be edited.
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setWordWrap(false);
    table_->setShowGrid(false);
    table_->setCornerButtonEnabled(false);
    // Rows all share one height, so nothing is measured per row however many there are.
    table_->verticalHeader()->hide();
    table_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // The fixed row height is one line of the table's font plus 4 pixels.
    table_->verticalHeader()->setDefaultSectionSize(table_->fontMetrics().height() + 4);
    table_->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    table_->horizontalHeader()->setSectionsMovable(true);
    table_->horizontalHeader()->setHighlightSections(false);
    table_->horizontalHeader()->setStretchLastSection(false);
    // A column the user narrows shows the start of its title.
    table_->horizontalHeader()->setTextElideMode(Qt::ElideRight);
    tablePanelText_ = MakePanelText(panel, "TabPanelText");
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->setSpacing(2);
    layout->addWidget(tableLabel_);
    layout->addWidget(table_, 1);
    // The table and its panel text have the same stretch; ReportProgress shows one and hides the
    // other.
    layout->addWidget(tablePanelText_, 1);
    return panel;
}

QWidget* TReportFrame::MakeChartPanel() {
    auto* panel = Named<QWidget>(nullptr, "ChartPanel");
    chartLabel_ = MakeCaptionBar(panel, "ChartLabel", Qt::AlignCenter, kCaptionMargin);
    chart_ = Named<TReportChart>(panel, "ShowDataChart");
    chartPanelText_ = MakePanelText(panel, "ChartPanelText");
    // The folding options panel sits under the graph only, not under the table.
    QWidget* options = MakeDisplayOptions(panel);
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->setSpacing(2);
    layout->addWidget(chartLabel_);
    layout->addWidget(chart_, 1);
    layout->addWidget(chartPanelText_, 1);
    layout->addWidget(options);
    return panel;
}

// Below the graph: a folding panel with the custom bounds of the value axis.
QWidget* TReportFrame::MakeDisplayOptions(QWidget* parent) {
    auto* options = Named<QWidget>(parent, "pnlChartDisplayOptions");
    optionsButton_ = Named<QToolButton>(options, "pnlChartDisplayOptionsButton");
    optionsButton_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    optionsButton_->setAutoRaise(true);
    optionsButton_->setCheckable(true);
    // Right arrow while folded; ToggleDisplayOptions turns it down while open.
    optionsButton_->setArrowType(Qt::RightArrow);
    optionsBody_ = Named<QWidget>(options, "pnlChartDisplayOptionsBody");
    customBounds_ = Named<QGroupBox>(optionsBody_, "grpCustomBounds");
    customBounds_->setCheckable(true);
    // Off at start, so GraphRefresh sends NaN bounds until the user checks it.
    customBounds_->setChecked(false);
    minLabel_ = Named<QLabel>(customBounds_, "lblMinBound");
    minBound_ = MakeBoundEdit(customBounds_, "edtMinBound");
    maxLabel_ = Named<QLabel>(customBounds_, "lblMaxBound");
    maxBound_ = MakeBoundEdit(customBounds_, "edtMaxBound");
    auto* boundsLayout = new QHBoxLayout(customBounds_);
    boundsLayout->addWidget(minLabel_);
    boundsLayout->addWidget(minBound_);
    boundsLayout->addSpacing(12);
    boundsLayout->addWidget(maxLabel_);
    boundsLayout->addWidget(maxBound_);
    boundsLayout->addStretch(1);
    auto* bodyLayout = new QHBoxLayout(optionsBody_);
    bodyLayout->setContentsMargins(0, 0, 0, 0);
    bodyLayout->addWidget(customBounds_);
    bodyLayout->addStretch(1);
    // Folded at start, matching the unchecked options button.
    optionsBody_->hide();
    auto* layout = new QVBoxLayout(options);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(optionsButton_, 0, Qt::AlignLeft);
    layout->addWidget(optionsBody_);
    return options;
}

// The period of the report and "Refresh".
QWidget* TReportFrame::MakePeriodBar() {
    auto* bar = Named<QWidget>(this, "Panel1");
    fromLabel_ = Named<QLabel>(bar, "Label1");
    toLabel_ = Named<QLabel>(bar, "Label3");
    startDate_ = Named<QDateEdit>(bar, "RepStartDate");
    endDate_ = Named<QDateEdit>(bar, "RepEndDate");
    // Their locale and formats follow the program's language (ApplyPickerLocale).
    for (QDateEdit* edit : {startDate_, endDate_}) edit->setCalendarPopup(true);
    startTime_ = Named<QTimeEdit>(bar, "RepStartTime");
    endTime_ = Named<QTimeEdit>(bar, "RepEndTime");
    // As the default button, Refresh also receives any Enter that no field consumes (see
    // keyPressEvent).
    refresh_ = Named<QPushButton>(bar, "RefreshRepBnt");
    refresh_->setDefault(true);
    refresh_->setMinimumWidth(kButtonMinWidth);
    auto* layout = new QHBoxLayout(bar);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->addWidget(fromLabel_);
    layout->addWidget(startDate_);
    layout->addWidget(startTime_);
    layout->addSpacing(12);
    layout->addWidget(toLabel_);
    layout->addWidget(endDate_);
    layout->addWidget(endTime_);
    layout->addStretch(1);
    layout->addWidget(refresh_);
    return bar;
}

// The bottom bar: printing, export, the graph's cursor, what is wrong with the period, and the preset
// periods.
QWidget* TReportFrame::MakeButtonBar() {
    auto* bar = Named<QWidget>(this, "Panel3");
    print_ = Named<QPushButton>(bar, "PrintRepBtn");
    export_ = Named<QPushButton>(bar, "ToFileBtn");
    showCursor_ = Named<QCheckBox>(bar, "ShowCursorCB");
    showCursor_->setChecked(true);
    // ApplyState shows or hides it from the page state; its text is set in TranslateTexts.
    periodMessage_ = Named<QLabel>(bar, "PeriodMessage");
    periodMessage_->hide();
    // The preset periods sit under Refresh: the period row has no room left at the window's
    // smallest width, and the pickers must not be cut.
    presets_ = Named<QToolButton>(bar, "PeriodPresets");
    // A click anywhere on the button opens the menu at once.
    presets_->setPopupMode(QToolButton::InstantPopup);
    auto* menu = new QMenu(presets_);
    // One action per entry of kPeriodPresets, in that order, which TranslateTexts relies on to
    // title the actions by index. Each lambda keeps its own copy of the preset.
    for (const TPeriodPreset preset : kPeriodPresets)
        connect(menu->addAction(QString()), &QAction::triggered, this,
                [this, preset] { ApplyPreset(preset); });
    presets_->setMenu(menu);
    for (QPushButton* button : {print_, export_}) button->setMinimumWidth(kButtonMinWidth);
    auto* layout = new QHBoxLayout(bar);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->addWidget(print_);
    layout->addWidget(export_);
    layout->addSpacing(12);
    layout->addWidget(showCursor_);
    layout->addSpacing(12);
    layout->addWidget(periodMessage_);
    layout->addStretch(1);
    layout->addWidget(presets_);
    return bar;
}

// Wires each widget signal to its handler. The handlers read other widgets, so this runs only
// after every panel exists.
void TReportFrame::ConnectPanels() {
    connect(choicePages_, &QTabWidget::currentChanged, this, [this] { ChoiceTabChanged(); });
    connect(showPages_, &QTabWidget::currentChanged, this, [this] { ShowTabChanged(); });
    connect(refresh_, &QPushButton::clicked, this, [this] { RefreshClick(); });
    connect(print_, &QPushButton::clicked, this, [this] { PrintClick(); });
    connect(export_, &QPushButton::clicked, this, [this] { ExportClick(); });
    connect(showCursor_, &QCheckBox::toggled, chart_, &TReportChart::SetCursorEnabled);
    connect(optionsButton_, &QToolButton::toggled, this, [this] { ToggleDisplayOptions(); });
    connect(customBounds_, &QGroupBox::toggled, this, [this](bool checked) { CustomBoundsClick(checked); });
    // valueChanged also fires on setValue from code; SetBoundsQuietly raises suppressBoundEvents_
    // so that those changes are not judged.
    connect(minBound_, &QDoubleSpinBox::valueChanged, this, [this] { BoundChanged(true); });
    connect(maxBound_, &QDoubleSpinBox::valueChanged, this, [this] { BoundChanged(false); });
    // Any of the four pickers changing runs PeriodChanged, so setting a full date and time can run
    // it twice: once for the date and once for the time.
    for (QDateEdit* edit : {startDate_, endDate_})
        connect(edit, &QDateEdit::dateChanged, this, [this] { PeriodChanged(); });
    for (QTimeEdit* edit : {startTime_, endTime_})
        connect(edit, &QTimeEdit::timeChanged, this, [this] { PeriodChanged(); });
    // Focus leaving a bound edit is caught in eventFilter, where a contradicting bound is
    // corrected.
    minBound_->installEventFilter(this);
    maxBound_->installEventFilter(this);
}

// Writes the period only if the user changed it since it was last restored or saved.
TReportFrame::~TReportFrame() {
    SavePeriod();
}

// Runs again on each retranslate from the hub, so it sets every text the page shows. A caption
// that a refresh has titled (tableTitled_, chartTitled_) keeps its title instead of the
// placeholder.
void TReportFrame::TranslateTexts() {
    choicePages_->setTabText(GroupsTab, QTr("Groups"));
    choicePages_->setTabText(ChannelsTab, QTr("Channels"));
    showPages_->setTabText(TableTab, QTr("Table"));
    showPages_->setTabText(GraphTab, QTr("Graph"));
    groups_->TranslateTexts();
    channels_->TranslateTexts();
    channels_->SetColumnTitle(QTr("Channel name"));
    if (!tableTitled_) tableLabel_->setText(QTr("Table ........"));
    if (!chartTitled_) chartLabel_->setText(QTr("Graph ........"));
    optionsButton_->setText(QTr("Display options"));
    customBounds_->setTitle(QTr("Custom Y-axis bounds"));
    minLabel_->setText(QTr("Minimum"));
    maxLabel_->setText(QTr("Maximum"));
    fromLabel_->setText(QTr("From date:"));
    toLabel_->setText(QTr("To date:"));
    sourceLabel_->setText(QTr("Source:"));
    // Only item 0, the local entry added in MakeSourceColumn, is translated; site items keep their
    // archive names.
    if (sourceBox_->count() > 0) sourceBox_->setItemText(0, QTr("This PC"));
    refresh_->setText(QTr("Refresh"));
    print_->setText(QTr("Print..."));
    export_->setText(QTr("Export..."));
    showCursor_->setText(QTr("Show cursor"));
    presets_->setText(QTr("Period"));
    // The actions are indexed in the same order MakeButtonBar added them from kPeriodPresets.
    const QList<QAction*> presetActions = presets_->menu()->actions();
    for (std::size_t i = 0; i < kPeriodPresets.size(); ++i)
        presetActions[static_cast<qsizetype>(i)]->setText(QTr(PresetName(kPeriodPresets[i])));
    periodMessage_->setText(QTr("The start of the period is later than its end."));
    // Reapplied so that the pickers' date and time formats follow the newly chosen language.
    ApplyPickerLocale();
}

void TReportFrame::ApplyPickerLocale() {
    quillo::ApplyPickerLocale(startDate_, startTime_);
    quillo::ApplyPickerLocale(endDate_, endTime_);
}

// Both ends come from the preset, computed against the current time. Each setter can fire
// PeriodChanged, which marks the period as edited unless RestorePeriod is running.
void TReportFrame::ApplyPreset(TPeriodPreset preset) {
    const TReportPeriod period = PresetPeriod(preset, Now());
    SetTableBeginDate(FromDateTime(period.start));
    SetTableEndDate(FromDateTime(period.end));
}

void TReportFrame::ShowChannelsGraph(const std::vector<std::int32_t>& channels, TDateTime start,
                                     TDateTime end) {
    // The channels are this PC's. A site shown goes back to this PC, whose lists come when the
    // source has switched: the period is set, the choice is the user's then.
    SetTableBeginDate(FromDateTime(start));
    SetTableEndDate(FromDateTime(end));
    // setCurrentIndex from code does not emit activated, so ChooseSource is called directly to
    // switch back to the local entry.
    if (localBundle_ && bundle_ != localBundle_) {
        sourceBox_->setCurrentIndex(0);
        ChooseSource(QString());
        return;
    }
    if (!bundle_) return;
    // Ids that the bundle does not find are skipped; the choice is made from the rest.
    std::vector<TInUnitV4*> found;
    for (std::int32_t id : channels)
        if (TInUnitV4* channel = bundle_->Units().FindInputById(id)) found.push_back(channel);
    // A group, when given, wins over a channel; when neither is set, the choice tabs and their
    // selections stay as they are.
    const TTrendReportChoice choice = TrendReportChoice(found, bundle_->Groups().Groups());
    if (choice.group) {
        choicePages_->setCurrentIndex(GroupsTab);
        groups_->SelectGroup(choice.group, false);
    } else if (choice.channel) {
        choicePages_->setCurrentIndex(ChannelsTab);
        channels_->Select({choice.channel});
    }
    // The graph tab is made current first, so that RefreshClick requests a graph rather than a
    // table.
    showPages_->setCurrentIndex(GraphTab);
    RefreshClick();
}

// Both keys must parse; if either is missing or unreadable, the Today preset is used instead.
void TReportFrame::RestorePeriod() {
    const QSettings settings = UserSettings();
    const auto read = [&settings](const char* key) {
        return TextToDateTime(settings.value(QLatin1String(key)).toString().toStdString());
    };
    const std::optional<TDateTime> start = read(kPeriodStartKey);
    const std::optional<TDateTime> end = read(kPeriodEndKey);
    // Raised around the setters so that PeriodChanged updates state_ without setting
    // periodEdited_.
    restoringPeriod_ = true;
    if (start && end) {
        SetTableBeginDate(FromDateTime(*start));
        SetTableEndDate(FromDateTime(*end));
    } else {
        ApplyPreset(TPeriodPreset::Today);
    }
    restoringPeriod_ = false;
    // The restored period counts as saved, so SavePeriod writes nothing until the user changes it.
    periodEdited_ = false;
}

void TReportFrame::SavePeriod() {
    if (!periodEdited_) return;
    QSettings settings = UserSettings();
    // Stored in the standard text form that TextToDateTime reads back in RestorePeriod.
    settings.setValue(QLatin1String(kPeriodStartKey), StandardDateTimeText(ToDateTime(Start())));
    settings.setValue(QLatin1String(kPeriodEndKey), StandardDateTimeText(ToDateTime(End())));
    // Written at once, since this runs from Detach and from the destructor.
    settings.sync();
    // Cleared so that a Detach followed by destruction writes only once.
    periodEdited_ = false;
}

// Each picker change hands both ends to ReportPeriodChosen and reapplies the resulting button
// states.
void TReportFrame::PeriodChanged() {
    if (!restoringPeriod_) periodEdited_ = true;
    state_ = ReportPeriodChosen(state_, ToDateTime(Start()), ToDateTime(End()));
    ApplyState();
}

// Sets the date, then the time; each edit signals only when its value changes, so PeriodChanged
// runs zero, one or two times.
void TReportFrame::SetTableBeginDate(const QDateTime& value) {
    startDate_->setDate(value.date());
    startTime_->setTime(value.time());
}

void TReportFrame::SetTableEndDate(const QDateTime& value) {
    endDate_->setDate(value.date());
    endTime_->setTime(value.time());
}

// Joins the two pickers into a QDateTime in local time, the default for this constructor.
QDateTime TReportFrame::Start() const {
    return {startDate_->date(), startTime_->time()};
}

QDateTime TReportFrame::End() const {
    return {endDate_->date(), endTime_->time()};
}

// The local bundle is always recorded. It becomes the shown bundle_ only while the source has no
// site bundle for the current thread.
void TReportFrame::SetConfig(TMainDBParamsV4* bundle) {
    localBundle_ = bundle;
    if (!source_ || !source_->BundleOf(thread_)) bundle_ = bundle;
    // The print helper is created once, on the first non-null bundle, and kept from then on.
    if (bundle && !printRep_) printRep_ = std::make_unique<TPrintRep>();
}

void TReportFrame::SetReportThread(TReportThr* reportThread) {
    // Another source's thread: the results shown are the old thread's and go with it.
    const bool switched = thread_ && reportThread != thread_;
    thread_ = reportThread;
    // The model follows the thread even when it is the same one.
    model_->SetReportThread(reportThread);
    if (switched) {
        model_->Clear();
        chart_->Clear();
        // Hides both results and their captions, as a reset code does.
        ReportProgress(TReportThr::kProgressReset);
    }
    // Then picks up the bundle the new thread reads from, and sends the thread the current report
    // kind.
    FollowSourceBundle();
    ChoiceTabChanged();
}

void TReportFrame::RefreshChannels() {
    // The channels of removed loggers too: their records stay reportable.
    if (bundle_) channels_->Fill(ReportableChannels(*bundle_), true, false);
    groups_->Fill(bundle_, true);
}

void TReportFrame::RefreshGroups() {
    groups_->Fill(bundle_, true);
}

// Derived from the choice tab alone: the channels tab means kReportChannel, and any other index
// means kReportGroup.
int TReportFrame::Kind() const {
    return choicePages_->currentIndex() == ChannelsTab ? kReportChannel : kReportGroup;
}

// With no thread yet, the kind is sent later, because SetReportThread calls this again.
void TReportFrame::ChoiceTabChanged() {
    if (!thread_) return;
    thread_->SetPendingTableKind(Kind());
    thread_->SetPendingGraphKind(Kind());
}

void TReportFrame::ShowTabChanged() {
    // The results as the widgets have them: one never hidden counts as shown once the page is.
    state_ = ReportTabShown(state_, showPages_->currentIndex() == TableTab, !table_->isHidden(),
                            !chart_->isHidden());
    ApplyState();
}

// Called after each change to state_, either directly or through ReportProgress once
// ShowLostSourceReport has run.
void TReportFrame::ApplyState() {
    const TReportPageActions actions = ReportPageActions(state_);
    refresh_->setEnabled(actions.refresh);
    print_->setEnabled(actions.print);
    export_->setEnabled(actions.exportEnabled);
    // Export has separate flags for enabled and visible, so it can be hidden as well as disabled.
    export_->setVisible(actions.exportVisible);
    showCursor_->setVisible(actions.cursorVisible);
    periodMessage_->setVisible(actions.periodMessage);
}

// An empty text hides the label, leaving the space to the result beside it.
void TReportFrame::SetPanelText(QLabel* label, const QString& text) {
    label->setText(text);
    label->setVisible(!text.isEmpty());
}

// A making code swaps the result for a wait text, and a ready code clears the text and shows the
// result. A reset hides both results but leaves the texts. Unknown codes change no widget but
// still pass through ReportProgressed.
void TReportFrame::ReportProgress(int code) {
    switch (code) {
        case TReportThr::kProgressReset:
            table_->hide();
            tableLabel_->hide();
            chart_->hide();
            chartLabel_->hide();
            break;
        case TReportThr::kProgressTableMaking:
            SetPanelText(tablePanelText_, QTr("Making table. Please wait."));
            table_->hide();
            tableLabel_->hide();
            break;
        case TReportThr::kProgressTableReady:
            SetPanelText(tablePanelText_, QString());
            table_->show();
            tableLabel_->show();
            break;
        case TReportThr::kProgressGraphMaking:
            SetPanelText(chartPanelText_, QTr("Making graph. Please wait."));
            chart_->hide();
            chartLabel_->hide();
            break;
        case TReportThr::kProgressGraphReady:
            SetPanelText(chartPanelText_, QString());
            // The chart takes the thread's finished chart before it is shown.
            ShowChart();
            chart_->show();
            chartLabel_->show();
            break;
        default:
            break;
    }
    state_ = ReportProgressed(state_, code);
    // Can hide a result that was just shown when the archive stopped delivering records; it runs
    // before ApplyState so the buttons match.
    ShowLostSourceReport(code);
    ApplyState();
}

// Nothing is drawn without a thread. CustomBoundsClick also calls this to redraw after automatic
// bounds.
void TReportFrame::ShowChart() {
    if (!thread_) return;
    chart_->ShowModel(thread_->Chart());
}

void TReportFrame::ReportTableColumns(const std::vector<std::string>& titles, const std::vector<int>& widths,
                                      std::int32_t rowCount) {
    model_->SetColumns(titles, rowCount);
    QHeaderView* header = table_->horizontalHeader();
    // The given widths suit a smaller font than many desktops use: a column is at least as wide as
    // its title, so that no title is cut.
    for (std::size_t c = 0; c < widths.size() && c < titles.size(); ++c) {
        const int titleWidth =
            header->fontMetrics().horizontalAdvance(QString::fromStdString(titles[c])) + kHeaderPadding;
        // Example: a given width of 60 and a title 80 pixels wide give max(60, 80 + 16) = 96.
        header->resizeSection(static_cast<int>(c), std::max(widths[c], titleWidth));
    }
    // The date column is as wide as its dates, whatever font the desktop uses.
    if (!widths.empty()) {
        // Measured with the table's font, not the header's, because the dates appear in the cells;
        // column 0 is taken to be the date column.
        const int dateWidth =
            table_->fontMetrics().horizontalAdvance(QStringLiteral("0000-00-00 00:00:00")) + kHeaderPadding;
        // Example: if the date text measures 130 pixels, column 0 gets max(given width, 146).
        header->resizeSection(0, std::max(widths.front(), dateWidth));
    }
}

// Saves the period first, while the pickers still hold it. Then it drops every pointer to the
// source, bundles and thread and empties all views, so the page holds and shows nothing from them.
void TReportFrame::Detach() {
    SavePeriod();
    // Stopped here; PollSource also stops the timer itself when it finds a null source.
    sourcePoll_->stop();
    source_ = nullptr;
    localBundle_ = nullptr;
    thread_ = nullptr;
    bundle_ = nullptr;
    model_->SetReportThread(nullptr);
    model_->Clear();
    chart_->Clear();
    groups_->Clear();
    channels_->Clear();
}

// The current result tab decides whether a table or a graph is requested.
void TReportFrame::RefreshClick() {
    if (!thread_) return;
    if (showPages_->currentIndex() == TableTab)
        TableRefresh();
    else
        GraphRefresh();
}

// Writes the period, the kind, the group and the channel into the thread's pending request for the
// chosen result, and builds its caption. Both selections are passed whatever the kind; the kind
// decides which one the title uses. An empty return means nothing of the current kind is selected.
QString TReportFrame::PrepareRequest(bool graph) {
    const QDateTime start = Start();
    const QDateTime end = End();
    const int kind = Kind();
    if (graph) {
        thread_->SetGraphPeriod(ToDateTime(start), ToDateTime(end));
        thread_->SetPendingGraphKind(kind);
    } else {
        thread_->SetTablePeriod(ToDateTime(start), ToDateTime(end));
        thread_->SetPendingTableKind(kind);
    }
    TGroup* group = groups_->SelectedGroup();
    TInUnitV4* channel = channels_->SelectedChannel();
    thread_->SetPendingGroup(group);
    thread_->SetPendingChannel(channel);
    QString title;
    if (kind == kReportChannel && channel)
        title = QTrf("Channel: \"%s\"", channel->Name().c_str());
    else if (kind == kReportGroup && group)
        title = QTrf("Group: \"%s\"", group->Name().c_str());
    else
        return {};
    // Example: Group: "Boiler" [start  -  end], with both ends in the pickers' text form.
    return title + QStringLiteral(" [%1  -  %2]").arg(PickerDateTimeText(start), PickerDateTimeText(end));
}

void TReportFrame::TableRefresh() {
    const QString title = PrepareRequest(false);
    // The caption is set even when it is empty, and tableTitled_ then keeps TranslateTexts from
    // restoring the placeholder.
    tableLabel_->setText(title);
    tableTitled_ = true;
    // No request is made without a selection of the current kind.
    if (title.isEmpty()) return;
    thread_->RequestTable();
}

void TReportFrame::GraphRefresh() {
    const QString title = PrepareRequest(true);
    chartLabel_->setText(title);
    chartTitled_ = true;
    if (title.isEmpty()) return;
    chart_->ResetFollowedSeries();
    // Bounds go with every graph request: the edits' values while the box is checked, otherwise
    // NaN for both.
    if (customBounds_->isChecked())
        thread_->SetCustomBounds(minBound_->value(), maxBound_->value());
    else
        thread_->SetCustomBounds(kNaN, kNaN);
    thread_->RequestGraph();
}

// Prints the tab in view. For the table, the caption is used as shown; for the graph, the title is
// built from the thread's graph job.
void TReportFrame::PrintClick() {
    if (!thread_ || !printRep_) return;
    const QString error =
        showPages_->currentIndex() == TableTab
            ? printRep_->PrintTable(this, *thread_, tableLabel_->text())
            : printRep_->PrintGraph(this, *chart_, TPrintRep::GraphTitle(thread_->GraphJob()));
    // A non-empty returned text is a failure, and it is shown as a warning.
    if (!error.isEmpty())
        Questions().Ask(
            {.name = QString(), .icon = QMessageBox::Warning, .caption = QTr("Print..."), .text = error},
            this);
}

// Writes the thread's table to a file. In the filter list, only the second filter (index 1) means
// text; any other means CSV.
void TReportFrame::ExportClick() {
    if (!thread_) return;
    const QStringList filters = QtNameFilters(ExportDialogFilter());
    QFileDialog dialog(this, QString::fromStdString(ExportDialogTitle()));
    dialog.setObjectName(QStringLiteral("ExportDialog"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilters(filters);
    // The first filter is the default, and its extension gives the default suffix.
    dialog.selectNameFilter(filters.value(0));
    const auto typeOf = [&filters](const QString& filter) {
        return filters.indexOf(filter) == 1 ? TExportType::Txt : TExportType::Csv;
    };
    const auto suffixOf = [&typeOf](const QString& filter) {
        // The extension's first character is dropped before the text is used as the dialog's
        // suffix.
        return QString::fromLatin1(ExportExtension(typeOf(filter))).mid(1);
    };
    dialog.setDefaultSuffix(suffixOf(filters.value(0)));
    // With the first filter selected, typeOf gives Csv, so the proposed name ends in the CSV
    // extension's suffix.
    dialog.selectFile(QString::fromStdString(thread_->ProposedExportName()) + QLatin1Char('.') +
                      dialog.defaultSuffix());
    // Another file type changes the extension of the name being typed.
    connect(&dialog, &QFileDialog::filterSelected, &dialog, [&dialog, &suffixOf](const QString& filter) {
        const QString suffix = suffixOf(filter);
        dialog.setDefaultSuffix(suffix);
        const QStringList files = dialog.selectedFiles();
        // There is nothing to rename when no name is typed or the selection is a folder.
        if (files.isEmpty()) return;
        const QFileInfo file(files.front());
        if (file.fileName().isEmpty() || file.isDir()) return;
        // completeBaseName drops only the last suffix, so my.data.csv keeps my.data and takes the
        // new suffix.
        dialog.selectFile(file.completeBaseName() + QLatin1Char('.') + suffix);
    });
    // When fileDialogRunner_ is set, it runs the dialog in place of exec and returns the dialog's
    // result.
    const int result = fileDialogRunner_ ? fileDialogRunner_(dialog) : dialog.exec();
    // thread_ is checked again because the dialog runs its own event loop, and Detach can clear
    // the thread meanwhile.
    if (result != QDialog::Accepted || !thread_) return;
    const QStringList files = dialog.selectedFiles();
    if (files.isEmpty()) return;
    // The name wins over the filter: a file called ".txt" is written as text whatever was chosen.
    const TExportType type =
        ExportTypeForName(files.front().toStdString(), typeOf(dialog.selectedNameFilter()));
    std::string error;
    // A non-zero return is a failure; error then holds the text shown in the critical box.
    if (thread_->ExportTable(files.front().toStdString(), type, error) != 0) {
        Questions().Ask({.name = QStringLiteral("ExportError"),
                         .icon = QMessageBox::Critical,
                         .caption = QString::fromLatin1(kAppTitle),
                         .text = QString::fromStdString(error)},
                        this);
    }
}

// The arrow and the body both follow the button's checked state.
void TReportFrame::ToggleDisplayOptions() {
    const bool open = optionsButton_->isChecked();
    optionsButton_->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
    optionsBody_->setVisible(open);
}

// Keeps the two setValue calls from running BoundChanged, which would judge a pair in which only
// one bound has been updated.
void TReportFrame::SetBoundsQuietly(double minimum, double maximum) {
    suppressBoundEvents_ = true;
    minBound_->setValue(minimum);
    maxBound_->setValue(maximum);
    suppressBoundEvents_ = false;
}

// Unchecking lets the thread restore automatic bounds and redraws from its chart. Checking fills
// the edits with the current axis rounded outwards and applies them at once. Example: an axis from
// 2.3 to 17.8 gives edits of 2 and 18.
void TReportFrame::CustomBoundsClick(bool checked) {
    if (!checked) {
        if (!thread_) return;
        thread_->ApplyAutoBounds();
        ShowChart();
        return;
    }
    SetBoundsQuietly(std::floor(chart_->AxisMin()), std::ceil(chart_->AxisMax()));
    chart_->SetAxisBounds(minBound_->value(), maxBound_->value());
}

// A wrong edit gets WrongBoundColor; otherwise its base colour is taken from this frame's palette.
void TReportFrame::ColourBoundEdit(QDoubleSpinBox* edit, bool wrong) {
    QPalette palette = edit->palette();
    palette.setColor(QPalette::Base, wrong ? WrongBoundColor() : QWidget::palette().color(QPalette::Base));
    edit->setPalette(palette);
}

// Both edits lose their colour first, so only the edit just changed can be marked. A contradicting
// value stays in the edit but is not applied, and the chart keeps its previous bounds. Equal
// values pass both checks.
void TReportFrame::BoundChanged(bool minimumChanged) {
    if (suppressBoundEvents_) return;
    ColourBoundEdit(minBound_, false);
    ColourBoundEdit(maxBound_, false);
    const double minimum = minBound_->value();
    const double maximum = maxBound_->value();
    if (minimumChanged && minimum > maximum) {
        ColourBoundEdit(minBound_, true);
        return;
    }
    if (!minimumChanged && maximum < minimum) {
        ColourBoundEdit(maxBound_, true);
        return;
    }
    chart_->SetAxisBounds(minimum, maximum);
}

void TReportFrame::MinBoundExit() {
    // The axis minimum rounded down replaces a minimum above the maximum. The setValue runs
    // BoundChanged, which applies the new value if it no longer contradicts.
    if (minBound_->value() > maxBound_->value()) minBound_->setValue(std::floor(chart_->AxisMin()));
}

void TReportFrame::MaxBoundExit() {
    // The axis maximum rounded up replaces a maximum below the minimum, and BoundChanged applies
    // it in the same way.
    if (maxBound_->value() < minBound_->value()) maxBound_->setValue(std::ceil(chart_->AxisMax()));
}

bool TReportFrame::eventFilter(QObject* watched, QEvent* event) {
    // Only focus leaving one of the two bound edits is handled. The event still goes on to the
    // default handling, so the edit loses focus normally.
    if (event->type() == QEvent::FocusOut && (watched == minBound_ || watched == maxBound_)) {
        auto* edit = static_cast<QDoubleSpinBox*>(watched);
        edit->interpretText();  // the value typed so far, before it is judged
        if (edit == minBound_)
            MinBoundExit();
        else
            MaxBoundExit();
    }
    return QWidget::eventFilter(watched, event);
}

void TReportFrame::keyPressEvent(QKeyEvent* event) {
    // "Refresh" is the page's default button: Enter that no field takes presses it.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && refresh_->isEnabled() &&
        refresh_->isVisible()) {
        refresh_->click();
        return;
    }
    QWidget::keyPressEvent(event);
}

// configChanged is connected twice, to SourceConfigChanged first and then RefreshChannels. Qt
// calls the slots in connection order, so the selector's visibility is settled before the channel
// lists are refilled.
void TReportFrame::Subscribe(TUiHub& hub) {
    connect(&hub, &TUiHub::linkBound, this, &TReportFrame::SetLink);
    connect(&hub, &TUiHub::bundleBound, this, &TReportFrame::SetConfig);
    connect(&hub, &TUiHub::portControlBound, this, [this](TMeasureLog* portControl) {
        SetReportSource(portControl ? &portControl->ReportSource() : nullptr);
    });
    connect(&hub, &TUiHub::configChanged, this, &TReportFrame::SourceConfigChanged);
    connect(&hub, &TUiHub::reportThreadBound, this, &TReportFrame::SetReportThread);
    connect(&hub, &TUiHub::configChanged, this, &TReportFrame::RefreshChannels);
    connect(&hub, &TUiHub::groupsChanged, this, &TReportFrame::RefreshGroups);
    connect(&hub, &TUiHub::reportProgress, this, &TReportFrame::ReportProgress);
    connect(&hub, &TUiHub::reportTableColumns, this, &TReportFrame::ReportTableColumns);
    connect(&hub, &TUiHub::detaching, this, &TReportFrame::Detach);
    connect(&hub, &TUiHub::retranslate, this, &TReportFrame::TranslateTexts);
}

// Also creates sourcePoll_, which Detach and PollSource use.
QWidget* TReportFrame::MakeSourceColumn(QWidget* choice) {
    auto* column = Named<QWidget>(this, "ReportSourceColumn");
    sourceLabel_ = Named<QLabel>(column, "ReportSourceLabel");
    sourceBox_ = Named<QComboBox>(column, "ReportSourceBox");
    // Item 0 is the local entry; PollSource adds the sites after it and never removes it.
    sourceBox_->addItem(QString(), QString());
    sourceBox_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    sourceLabel_->setBuddy(sourceBox_);
    sourcePoll_ = new QTimer(this);
    // Polled every 100 ms while the source is busy.
    sourcePoll_->setInterval(100);
    connect(sourcePoll_, &QTimer::timeout, this, [this] { PollSource(); });
    // activated fires only on the user's choice, not when PollSource sets the index from code.
    connect(sourceBox_, &QComboBox::activated, this,
            [this](int index) { ChooseSource(sourceBox_->itemData(index).toString()); });
    auto* row = new QHBoxLayout;
    row->setContentsMargins(2, 0, 0, 0);
    row->addWidget(sourceLabel_);
    row->addWidget(sourceBox_, 1);
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    layout->addLayout(row);
    layout->addWidget(choice, 1);
    // Shown once a central archive is joined.
    sourceLabel_->hide();
    sourceBox_->hide();
    return column;
}

// Without a server, the selector stays hidden; with one, a site list is requested right away.
void TReportFrame::SetReportSource(TReportSource* source) {
    source_ = source;
    sourceServer_ = source_ && source_->ServerSet();
    sourceLabel_->setVisible(sourceServer_);
    sourceBox_->setVisible(sourceServer_);
    if (sourceServer_) RequestSourceSites();
}

void TReportFrame::SourceConfigChanged() {
    const bool server = source_ && source_->ServerSet();
    // Acts only when the server setting changes, not on every configuration change.
    if (server == sourceServer_) return;
    sourceServer_ = server;
    sourceLabel_->setVisible(server);
    sourceBox_->setVisible(server);
    if (server)
        RequestSourceSites();
    else if (source_ && source_->BundleOf(thread_))
        ChooseSource(QString());  // no archive any more: back to this PC
}

void TReportFrame::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The sites as they are now, with any that joined since.
    if (sourceServer_) RequestSourceSites();
}

// sourceBusy_ stays raised until PollSource reads a state that is not busy.
void TReportFrame::RequestSourceSites() {
    if (!source_) return;
    source_->RequestSites();
    sourceBusy_ = true;
    StartSourcePoll();
}

void TReportFrame::ChooseSource(const QString& site) {
    if (!source_) return;
    // Choosing a site hides both results and shows a reading text; going back to this PC leaves
    // the panels as they are.
    if (!site.isEmpty()) {
        ReportProgress(TReportThr::kProgressReset);
        ShowSourceText(
            QTrf("Reading site \"%s\" from the central archive. Please wait.", site.toStdString().c_str()));
    }
    // The selector stays free: a server that keeps the worker waiting must not keep the user from
    // going back to this PC (the latest choice wins).
    source_->Choose(site.toStdString());
    sourceBusy_ = true;
    StartSourcePoll();
}

void TReportFrame::StartSourcePoll() {
    // start() would restart a running timer, so it is called only when the timer is idle.
    if (!sourcePoll_->isActive()) sourcePoll_->start();
}

// Both panels get the same text; sourceTextShown_ lets PollSource clear it only when it was set.
void TReportFrame::ShowSourceText(const QString& text) {
    SetPanelText(tablePanelText_, text);
    SetPanelText(chartPanelText_, text);
    sourceTextShown_ = !text.isEmpty();
}

// The serial gates the work. When it is unchanged since the last poll, the list, tooltip and
// selection are left alone, but the timer still stops once the source is no longer busy.
void TReportFrame::PollSource() {
    if (!source_) {
        sourcePoll_->stop();
        return;
    }
    const TReportSource::TState state = source_->State();
    sourceBusy_ = state.busy;
    if (!state.busy) sourcePoll_->stop();
    if (state.serial == sourceSerial_) return;
    sourceSerial_ = state.serial;
    // The list as the archive has it, the site reported from selected once the work is done
    // (meanwhile the user's latest choice stays shown).
    QStringList names;
    for (const archive::SiteInfo& site : state.sites) names << QString::fromStdString(site.name);
    const QString chosen = QString::fromStdString(state.site);
    // A chosen site missing from the archive's list is appended so that it can still be selected.
    if (!chosen.isEmpty() && !names.contains(chosen)) names << chosen;
    QStringList shown;
    // The sites start at item 1, because item 0 is the local entry.
    for (int i = 1; i < sourceBox_->count(); ++i) shown << sourceBox_->itemData(i).toString();
    // Blocks the box's signals while it is edited, so no slot reacts to the rebuilt list or the
    // new index.
    const QSignalBlocker blocker(sourceBox_);
    // Rebuilt only when the names differ, and never while the source is busy.
    if (names != shown && !state.busy) {
        while (sourceBox_->count() > 1) sourceBox_->removeItem(1);
        for (const QString& name : names) sourceBox_->addItem(name, name);
    }
    sourceBox_->setToolTip(QString::fromStdString(state.error));
    if (state.busy) return;
    // findData gives -1 for a site it does not find, and max turns that into 0, the local entry.
    sourceBox_->setCurrentIndex(std::max(0, sourceBox_->findData(chosen)));
    // An error is shown once per run of errors: sourceErrorShown_ stays set until a state without
    // an error clears it and the reading text.
    if (state.error.empty()) {
        sourceErrorShown_ = false;
        if (sourceTextShown_) ShowSourceText(QString());
    } else if (!sourceErrorShown_) {
        // The page's error state: no result, the reason in their place.
        sourceErrorShown_ = true;
        ReportProgress(TReportThr::kProgressReset);
        ShowSourceText(QTrf("The central archive cannot be read: %s", state.error.c_str()));
    }
}

// Acts only on a ready code for a report read from an archive site's bundle.
void TReportFrame::ShowLostSourceReport(int code) {
    if (!thread_ || !source_ || !source_->BundleOf(thread_)) return;
    const bool table = code == TReportThr::kProgressTableReady;
    if (!table && code != TReportThr::kProgressGraphReady) return;
    // The site's records stopped coming (the server went away): what was read would pass for the
    // whole period. The reasons are in the alarm entries of the event log.
    if ((table ? thread_->TableJob() : thread_->GraphJob()).unreadFiles.empty()) return;
    if (table) {
        table_->hide();
        tableLabel_->hide();
    } else {
        chart_->hide();
        chartLabel_->hide();
    }
    // The text takes the place of the hidden result, in the panel of the result that just became
    // ready.
    SetPanelText(table ? tablePanelText_ : chartPanelText_,
                 QTr("The central archive could not be read: the report lacks records (see the event log)."));
    // state_ is recomputed from what is now hidden; ReportProgress applies it next.
    state_ = ReportTabShown(state_, showPages_->currentIndex() == TableTab, !table_->isHidden(),
                            !chart_->isHidden());
}

// The site's bundle for the current thread wins over the local one. With neither, or with no
// change, the lists are left as they are; after Detach, for example, both are null, so nothing is
// refilled.
void TReportFrame::FollowSourceBundle() {
    TMainDBParamsV4* bundle = source_ ? source_->BundleOf(thread_) : nullptr;
    if (!bundle) bundle = localBundle_;
    if (!bundle || bundle == bundle_) return;
    bundle_ = bundle;
    RefreshChannels();
}

}  // namespace quillo
