#include "StatusLogFr.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMetaObject>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>

#include "AlarmLogModel.h"
#include "ui/common/QtTr.h"
#include "ui/common/UiHub.h"

namespace quillo {

namespace {
constexpr int kButtonPanelWidth = 100;
constexpr int kGaugeWidth = 50;
constexpr int kDateColumnWidth = 150;
}  // namespace

TstatusLogFr::TstatusLogFr(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("statusLogFr"));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);

    model_ = new TAlarmLogModel(this);
    list_ = new QTreeView(this);
    list_->setObjectName(QStringLiteral("AlarmLogVST"));
    list_->setModel(model_);
    list_->setRootIsDecorated(false);
    list_->setItemsExpandable(false);
    list_->setUniformRowHeights(true);  // lets the view skip measuring rows it does not show
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list_->header()->setSectionsMovable(true);
    list_->header()->setStretchLastSection(true);
    list_->header()->resizeSection(TAlarmLogModel::kDateColumn, kDateColumnWidth);
    QPalette pal = list_->palette();
    pal.setColor(QPalette::Base, pal.color(QPalette::ToolTipBase));
    pal.setColor(QPalette::Text, pal.color(QPalette::ToolTipText));
    list_->setPalette(pal);

    bar_ = new QWidget(this);
    bar_->setObjectName(QStringLiteral("StatusBar"));
    bar_->setFocusPolicy(Qt::ClickFocus);
    logButton_ = new QPushButton(bar_);
    logButton_->setObjectName(QStringLiteral("LogBT"));
    logButton_->setFixedWidth(kButtonPanelWidth);
    statusText_ = new QLabel(bar_);
    statusText_->setObjectName(QStringLiteral("StatusText"));
    statusText_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    gauge_ = new QProgressBar(bar_);
    gauge_->setObjectName(QStringLiteral("StatusGauge"));
    gauge_->setRange(0, 100);
    gauge_->setTextVisible(false);
    gauge_->setFixedWidth(kGaugeWidth);
    gauge_->hide();
    auto* barLayout = new QHBoxLayout(bar_);
    barLayout->setContentsMargins(0, 0, 0, 0);
    barLayout->addWidget(logButton_);
    barLayout->addWidget(statusText_, 1);
    barLayout->addWidget(gauge_);
    // Keeps the text panel's width when the gauge comes and goes.
    barLayout->addSpacing(kButtonPanelWidth - kGaugeWidth);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(list_);
    layout->addWidget(bar_);

    connect(logButton_, &QPushButton::clicked, this, [this] {
        bar_->setFocus();
        ShowLog(!LogVisible());
    });

    list_->hide();
    TranslateTexts();

    pullTimer_ = new QTimer(this);
    pullTimer_->setObjectName(QStringLiteral("LogPullTimer"));
    pullTimer_->setInterval(kPullIntervalMs);
    connect(pullTimer_, &QTimer::timeout, this, &TstatusLogFr::PullEntries);
    rotationTimer_ = new QTimer(this);
    rotationTimer_->setObjectName(QStringLiteral("RotationTimer"));
    rotationTimer_->setInterval(kRotationIntervalMs);
    connect(rotationTimer_, &QTimer::timeout, this, &TstatusLogFr::Rotate);

    // Entries made before the view existed are part of the same log.
    model_->Grow(LogEntryCount());
    RegisterLogSink(this);
    pullTimer_->start();
    rotationTimer_->start();
}

TstatusLogFr::~TstatusLogFr() {
    // Once this returns no adding thread is inside LogEntryAdded any more.
    UnregisterLogSink(this);
}

void TstatusLogFr::TranslateTexts() {
    logButton_->setText(QTr("Log"));
    model_->TranslateTexts();
    list_->setFixedHeight(kLogHeight);
}

void TstatusLogFr::LogEntryAdded(std::size_t index, const alarmRec& entry) {
    if (entry.normal == 0) {
        std::size_t seen = alarmEnd_.load();
        while (seen < index + 1 && !alarmEnd_.compare_exchange_weak(seen, index + 1)) {
        }
    }
    grown_.store(true);
}

void TstatusLogFr::PullEntries() {
    if (!grown_.exchange(false)) return;
    model_->Grow(LogEntryCount());
    const std::size_t alarmEnd = alarmEnd_.exchange(0);
    if (alarmEnd > 0) ApplyLogVisible(true, static_cast<long long>(alarmEnd - 1));
}

void TstatusLogFr::ShowLog(bool visible) {
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(
            this, [this, visible] { ApplyLogVisible(visible, -1); }, Qt::QueuedConnection);
        return;
    }
    ApplyLogVisible(visible, -1);
}

bool TstatusLogFr::LogVisible() const {
    return !list_->isHidden();
}

void TstatusLogFr::ApplyLogVisible(bool visible, long long scrollRow) {
    if (!visible) {
        list_->hide();
        return;
    }
    list_->show();
    const int rows = model_->rowCount();
    if (rows == 0) return;
    const int row = scrollRow < 0 || scrollRow >= rows ? rows - 1 : static_cast<int>(scrollRow);
    const QModelIndex index = model_->index(row, TAlarmLogModel::kTextColumn);
    list_->scrollTo(index);
}

void TstatusLogFr::Rotate() {
    const std::optional<alarmRec> line = rotation_.Tick(StatusLines());
    // A line just shown keeps the bar for a full interval.
    rotationTimer_->start();
    if (!line) {
        gauge_->hide();
        statusText_->clear();
        return;
    }
    statusText_->setText(QString::fromStdString(line->text));
    if (line->progress < 0) {
        gauge_->hide();
    } else {
        gauge_->setValue(line->progress);
        gauge_->show();
    }
}

void TstatusLogFr::Subscribe(TUiHub& hub) {
    connect(&hub, &TUiHub::retranslate, this, &TstatusLogFr::TranslateTexts);
}

}  // namespace quillo
