/*
 * Builds the page: the mode check box and time label above, then a splitter with the channel list
 * over the trend pane. The notice board drives it: a bound bundle empties the list, configChanged
 * rebuilds it from that bundle and hands the channels to the trend state, measurementUpdated
 * repaints values and the time, and detaching lets go of everything for good. A tick click travels
 * from the model's tickToggled to ToggleTrend, into trendState_, then back to the model's check
 * boxes and to the pane's lines.
 */
#include "CurrMeasureFr.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QSplitter>
#include <QTreeView>
#include <QVBoxLayout>
#include <algorithm>

#include "CurrMeasModel.h"
#include "TrendPane.h"
#include "app/MeasureLog.h"
#include "core/AppInfo.h"
#include "core/DateTime.h"
#include "model/Bundle.h"
#include "ui/common/DateTimeText.h"
#include "ui/common/QtTr.h"
#include "ui/common/Questions.h"
#include "ui/common/UiHub.h"
#include "ui/common/ViewColours.h"
#include "ui/reports/ChartStyle.h"

namespace quillo {

namespace {

struct ColumnWidth {
    int column, width;
};
// Starting widths in pixels; the last section stretches with the page.
constexpr ColumnWidth kWidths[] = {{TCurrMeasModel::kNameColumn, 269},
                                   {TCurrMeasModel::kUnitColumn, 99},
                                   {TCurrMeasModel::kValueColumn, 248}};
constexpr int kMinColumnWidth = 50;
// Shares are thousandths of the splitter's height: the default 450 gives the trend 45 %.
constexpr int kShareScale = 1000;
constexpr int kDefaultTrendShare = 450;

}  // namespace

TcurrMeasureFr::TcurrMeasureFr(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("currMeasure"));

    doMeasure_ = new QCheckBox(this);
    doMeasure_->setObjectName(QStringLiteral("DoMeasureCB"));
    lastUpdate_ = new QLabel(this);
    lastUpdate_->setObjectName(QStringLiteral("LastUpdateLB"));
    lastUpdate_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // The atomic copy lets the controller thread read the switch without touching the widget.
    connect(doMeasure_, &QCheckBox::toggled, this, [this](bool on) { checked_.store(on); });

    model_ = new TCurrMeasModel(this);
    model_->SetTrendState(&trendState_);
    connect(model_, &TCurrMeasModel::tickToggled, this, &TcurrMeasureFr::ToggleTrend);
    split_ = new QSplitter(Qt::Vertical, this);
    split_->setObjectName(QStringLiteral("TrendSplitter"));
    split_->setChildrenCollapsible(true);
    list_ = new QTreeView(split_);
    list_->setObjectName(QStringLiteral("VST"));
    list_->setModel(model_);
    list_->setItemDelegate(new TSelectedTextDelegate(list_));
    list_->setRootIsDecorated(false);
    list_->setItemsExpandable(false);
    list_->setUniformRowHeights(true);
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    QHeaderView* header = list_->header();
    header->setSectionsMovable(true);
    header->setStretchLastSection(true);
    header->setMinimumSectionSize(kMinColumnWidth);
    header->setDefaultAlignment(Qt::AlignCenter);
    for (const ColumnWidth& w : kWidths) header->resizeSection(w.column, w.width);

    auto* top = new QHBoxLayout;
    top->addWidget(doMeasure_);
    top->addStretch(1);
    top->addWidget(lastUpdate_);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    trend_ = new TTrendPane(split_);
    trend_->SetSpan(trendState_.SpanSeconds());
    split_->addWidget(list_);
    split_->addWidget(trend_);
    // Only the list is kept from collapsing; the trend may be pushed out of sight.
    split_->setCollapsible(0, false);
    SetTrendShare(kDefaultTrendShare);
    connect(trend_, &TTrendPane::spanChosen, this,
            [this](int index) { SetTrendSpanIndex(static_cast<std::size_t>(index)); });
    // The period shown: up to the newest poll, or up to now before any came.
    connect(trend_, &TTrendPane::reportAsked, this, [this] {
        // Newest() stays 0 until the pane took a point.
        emit trendReportAsked(trendState_.Report(trend_->Newest() > 0 ? trend_->Newest() : Now()));
    });
    layout->addWidget(split_, 1);

    TranslateTexts();
}

TcurrMeasureFr::~TcurrMeasureFr() = default;

void TcurrMeasureFr::TranslateTexts() {
    doMeasure_->setText(QTr("Run current measurement mode"));
    model_->TranslateTexts();
    trend_->TranslateTexts();
    UpdateTimeLabel();
}

void TcurrMeasureFr::UpdateTimeLabel() {
    const QString caption = QTr("Last update time:");
    // Until an answered poll the label shows only its caption; after it, two spaces and the time.
    lastUpdate_->setText(lastUpdateTime_.isEmpty() ? caption
                                                   : caption + QStringLiteral("  ") + lastUpdateTime_);
}

void TcurrMeasureFr::SetBundle(TMainDBParamsV4* bundle) {
    // After Detach the page ignores bundles for good; the same bundle again keeps the rows as they
    // are.
    if (detached_ || bundle == bundle_) return;
    // Rows of another configuration would point into channels that may be gone with it.
    bundle_ = bundle;
    // Rows come back only with RefreshChannels.
    model_->Rebuild(nullptr);
}

void TcurrMeasureFr::RefreshChannels() {
    if (detached_) return;
    model_->Rebuild(bundle_ ? &bundle_->Units() : nullptr);
    // Keep gets the channels now listed; the trend's lines are handed again only when it returns
    // true.
    if (trendState_.Keep(model_->ChannelIds())) ApplyTrendLines();
}

void TcurrMeasureFr::SetTrendStore(const TTrendStore* store) {
    trend_->SetStore(store);
}

void TcurrMeasureFr::ToggleTrend(std::int32_t idLogDev) {
    // Identifiers not in the list are ignored.
    if (model_->RowOf(idLogDev) < 0) return;
    // A refused tick changes nothing, so nothing is repainted.
    if (trendState_.Toggle(idLogDev) == TTrendPageState::TTick::Full) {
        Questions().Ask({.name = QStringLiteral("TrendFull"),
                         .icon = QMessageBox::Warning,
                         .caption = QString::fromLatin1(kAppTitle),
                         .text = QString::fromStdString(TTrendPageState::FullMessage())},
                        this);
        return;
    }
    model_->TicksChanged();
    ApplyTrendLines();
}

void TcurrMeasureFr::ApplyTrendLines() {
    std::vector<TTrendPane::TLineChoice> lines;
    for (std::int32_t id : trendState_.Channels())
        lines.push_back({id, ChartQColor(*trendState_.Colour(id))});
    trend_->SetLines(lines);
    // SetLines marks the pane stale, so this Refresh reloads the points for the new lines.
    trend_->Refresh();
}

void TcurrMeasureFr::SetTrendSpanIndex(std::size_t index) {
    trendState_.SetSpanIndex(index);
    trend_->SetSpan(trendState_.SpanSeconds());
    trend_->Refresh();
}

int TcurrMeasureFr::TrendShare() const {
    const QList<int> sizes = split_->sizes();
    const int total = sizes.value(0) + sizes.value(1);
    // Example: heights 300 and 100 give 100 × 1000 / 400 = 250; before the splitter has a size the
    // total is 0 and the share is 0.
    return total > 0 ? sizes.value(1) * kShareScale / total : 0;
}

void TcurrMeasureFr::SetTrendShare(int share) {
    share = std::clamp(share, 0, kShareScale);
    // The pair sums to 1000, and the splitter scales it to its real height.
    split_->setSizes({kShareScale - share, share});
}

void TcurrMeasureFr::MeasurementUpdated() {
    if (detached_) return;
    model_->ValuesChanged();
    // A poll nobody answered reports its channels too (they show "???"), but keeps their reading
    // times: the latest of those is the last answered poll. Channels without a current reading
    // (the mode switched off) leave the time as it was.
    TDateTime latest = lastAnswered_;
    for (int row = 0; row < model_->rowCount(); ++row) {
        const TInUnitV4* channel = model_->ChannelAt(row);
        if (channel && channel->FreshCount() > 0) latest = std::max(latest, channel->State().Reading().Time);
    }
    // The time only ever moves forward.
    if (latest <= lastAnswered_) return;
    lastAnswered_ = latest;
    lastUpdateTime_ = StandardDateTimeText(latest);
    UpdateTimeLabel();
}

void TcurrMeasureFr::Detach() {
    // From here SetBundle, RefreshChannels and MeasurementUpdated return at once.
    detached_ = true;
    bundle_ = nullptr;
    model_->Rebuild(nullptr);
    trendState_.Keep({});
    trend_->SetStore(nullptr);
    // With no ticks left, the pane gets an empty line list and shows its hint.
    ApplyTrendLines();
}

void TcurrMeasureFr::Subscribe(TUiHub& hub) {
    connect(&hub, &TUiHub::bundleBound, this, &TcurrMeasureFr::SetBundle);
    connect(&hub, &TUiHub::portControlBound, this,
            [this](TMeasureLog* port) { SetTrendStore(port ? &port->Trend() : nullptr); });
    // The signal's bundle is dropped; RefreshChannels uses the one SetBundle kept.
    connect(&hub, &TUiHub::configChanged, this, &TcurrMeasureFr::RefreshChannels);
    connect(&hub, &TUiHub::measurementUpdated, this, &TcurrMeasureFr::MeasurementUpdated);
    connect(&hub, &TUiHub::detaching, this, &TcurrMeasureFr::Detach);
    connect(&hub, &TUiHub::retranslate, this, &TcurrMeasureFr::TranslateTexts);
}

}  // namespace quillo
