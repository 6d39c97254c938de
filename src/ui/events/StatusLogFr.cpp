#include "StatusLogFr.h"

#include <QFontMetrics>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QHelpEvent>
#include <QLabel>
#include <QMetaObject>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QThread>
#include <QTimer>
#include <QToolTip>
#include <QTreeView>
#include <QVBoxLayout>
#include <algorithm>
#include <limits>

#include "AlarmLogModel.h"
#include "ui/common/QtTr.h"
#include "ui/common/UiHub.h"

namespace quillo {

namespace {
constexpr int kButtonPanelWidth = 100;
constexpr int kGaugeWidth = 50;
constexpr int kDateColumnWidth = 150;
constexpr int kGripHeight = 5;
constexpr int kLeastPagesHeight = 250;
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
    // Every scroll, the user's or ours, tells whether the list still follows the newest entry;
    // rows added below do not move it, so the state before they came decides.
    connect(list_->verticalScrollBar(), &QScrollBar::valueChanged, this,
            [this](int value) { following_ = value >= list_->verticalScrollBar()->maximum(); });
    list_->viewport()->installEventFilter(this);

    // A splitter's handle would leave its room when the list is hidden: this grip goes with it.
    grip_ = new QFrame(this);
    grip_->setObjectName(QStringLiteral("LogGrip"));
    grip_->setFixedHeight(kGripHeight);
    grip_->setCursor(Qt::SplitVCursor);
    grip_->installEventFilter(this);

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
    layout->addWidget(grip_);
    layout->addWidget(list_);
    layout->addWidget(bar_);

    connect(logButton_, &QPushButton::clicked, this, [this] {
        bar_->setFocus();
        ShowLog(!LogVisible());
    });

    list_->hide();
    grip_->hide();
    list_->setFixedHeight(logHeight_);
    TranslateTexts();

    pullTimer_ = new QTimer(this);
    pullTimer_->setObjectName(QStringLiteral("LogPullTimer"));
    pullTimer_->setInterval(kPullIntervalMs);
    connect(pullTimer_, &QTimer::timeout, this, [this] {
        PullEntries();
        RefreshStatus();
    });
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
}

void TstatusLogFr::SetLogHeight(int height) {
    // Inside the main window the pages keep room for their tabs and a few rows.
    const int most = window() == this ? std::numeric_limits<int>::max()
                                      : std::max(kMinLogHeight, window()->height() - kLeastPagesHeight);
    logHeight_ = std::clamp(height, kMinLogHeight, most);
    list_->setFixedHeight(logHeight_);
}

void TstatusLogFr::AddBarWidget(QWidget* widget) {
    auto* layout = static_cast<QHBoxLayout*>(bar_->layout());
    layout->insertWidget(layout->indexOf(gauge_), widget);
}

void TstatusLogFr::LogEntryAdded(std::size_t index, const alarmRec& entry) {
    if (entry.normal == 0) {
        std::size_t seen = alarmEnd_.load();
        while (seen < index + 1 && !alarmEnd_.compare_exchange_weak(seen, index + 1)) {
        }
    }
    grown_.store(true);
}

void TstatusLogFr::StatusLinesChanged() {
    statusChanged_.store(true);
}

void TstatusLogFr::PullEntries() {
    if (!grown_.exchange(false)) return;
    const bool follow = following_;
    model_->Grow(LogEntryCount());
    const std::size_t alarmEnd = alarmEnd_.exchange(0);
    // An alarm is shown where it stands, even to a user reading further up.
    if (alarmEnd > 0)
        ApplyLogVisible(true, static_cast<long long>(alarmEnd - 1));
    else if (follow && LogVisible())
        list_->scrollToBottom();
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
    grip_->setVisible(visible);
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

bool TstatusLogFr::TextCut(const QModelIndex& index) const {
    const QString text = index.data().toString();
    if (text.contains(QLatin1Char('\n'))) return true;  // rows are one line high
    const QVariant font = index.data(Qt::FontRole);
    const QFontMetrics metrics(font.isValid() ? font.value<QFont>() : list_->font());
    // The item delegate keeps this margin on either side of a cell's text.
    const int margin = list_->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, list_) + 1;
    return metrics.horizontalAdvance(text) + 2 * margin > list_->visualRect(index).width();
}

bool TstatusLogFr::eventFilter(QObject* watched, QEvent* event) {
    if (watched == grip_) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        switch (event->type()) {
            case QEvent::MouseButtonPress:
                dragStartY_ = static_cast<int>(mouse->globalPosition().y());
                dragStartHeight_ = logHeight_;
                return true;
            case QEvent::MouseMove:
                if (mouse->buttons() & Qt::LeftButton)
                    SetLogHeight(dragStartHeight_ + dragStartY_ -
                                 static_cast<int>(mouse->globalPosition().y()));
                return true;
            default:
                break;
        }
    }
    if (watched == list_->viewport() && event->type() == QEvent::ToolTip) {
        const QModelIndex index = list_->indexAt(static_cast<QHelpEvent*>(event)->pos());
        // A tooltip repeating a text that is in full view would only cover the next rows.
        if (!index.isValid() || index.column() != TAlarmLogModel::kTextColumn || !TextCut(index)) {
            QToolTip::hideText();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TstatusLogFr::Rotate() {
    const std::optional<alarmRec> line = rotation_.Tick(StatusLines());
    // A line just shown keeps the bar for a full interval.
    rotationTimer_->start();
    ShowStatus(line);
}

void TstatusLogFr::RefreshStatus() {
    if (!statusChanged_.exchange(false)) return;
    const std::vector<alarmRec> lines = StatusLines();
    const int shown = rotation_.Index();
    if (shown >= 0 && shown < static_cast<int>(lines.size()) && lines[static_cast<std::size_t>(shown)].active)
        ShowStatus(lines[static_cast<std::size_t>(shown)]);
    else
        Rotate();  // the line in the bar ended, or none was shown: the next active one comes now
}

void TstatusLogFr::ShowStatus(const std::optional<alarmRec>& line) {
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
