#include "CurrMeasureFr.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QTreeView>
#include <QVBoxLayout>
#include <algorithm>

#include "CurrMeasModel.h"
#include "core/DateTime.h"
#include "model/Bundle.h"
#include "ui/common/DateTimeText.h"
#include "ui/common/QtTr.h"
#include "ui/common/UiHub.h"
#include "ui/common/ViewColours.h"

namespace quillo {

namespace {

struct ColumnWidth {
    int column, width;
};
constexpr ColumnWidth kWidths[] = {{TCurrMeasModel::kNameColumn, 269},
                                   {TCurrMeasModel::kUnitColumn, 99},
                                   {TCurrMeasModel::kValueColumn, 248}};
constexpr int kMinColumnWidth = 50;

}  // namespace

TcurrMeasureFr::TcurrMeasureFr(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("currMeasure"));

    doMeasure_ = new QCheckBox(this);
    doMeasure_->setObjectName(QStringLiteral("DoMeasureCB"));
    lastUpdate_ = new QLabel(this);
    lastUpdate_->setObjectName(QStringLiteral("LastUpdateLB"));
    lastUpdate_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    connect(doMeasure_, &QCheckBox::toggled, this, [this](bool on) { checked_.store(on); });

    model_ = new TCurrMeasModel(this);
    list_ = new QTreeView(this);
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
    layout->addWidget(list_, 1);

    TranslateTexts();
}

TcurrMeasureFr::~TcurrMeasureFr() = default;

void TcurrMeasureFr::TranslateTexts() {
    doMeasure_->setText(QTr("Run current measurement mode"));
    model_->TranslateTexts();
    UpdateTimeLabel();
}

void TcurrMeasureFr::UpdateTimeLabel() {
    const QString caption = QTr("Last update time:");
    lastUpdate_->setText(lastUpdateTime_.isEmpty() ? caption
                                                   : caption + QStringLiteral("  ") + lastUpdateTime_);
}

void TcurrMeasureFr::SetBundle(TMainDBParamsV4* bundle) {
    if (detached_ || bundle == bundle_) return;
    // Rows of another configuration would point into channels that may be gone with it.
    bundle_ = bundle;
    model_->Rebuild(nullptr);
}

void TcurrMeasureFr::RefreshChannels() {
    if (detached_) return;
    model_->Rebuild(bundle_ ? &bundle_->Units() : nullptr);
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
    if (latest <= lastAnswered_) return;
    lastAnswered_ = latest;
    lastUpdateTime_ = StandardDateTimeText(latest);
    UpdateTimeLabel();
}

void TcurrMeasureFr::Detach() {
    detached_ = true;
    bundle_ = nullptr;
    model_->Rebuild(nullptr);
}

void TcurrMeasureFr::Subscribe(TUiHub& hub) {
    connect(&hub, &TUiHub::bundleBound, this, &TcurrMeasureFr::SetBundle);
    connect(&hub, &TUiHub::configChanged, this, &TcurrMeasureFr::RefreshChannels);
    connect(&hub, &TUiHub::measurementUpdated, this, &TcurrMeasureFr::MeasurementUpdated);
    connect(&hub, &TUiHub::detaching, this, &TcurrMeasureFr::Detach);
    connect(&hub, &TUiHub::retranslate, this, &TcurrMeasureFr::TranslateTexts);
}

}  // namespace quillo
