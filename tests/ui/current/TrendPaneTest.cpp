// The trend of the current-measurement page over a real configuration and a trend store fed with
// known readings: the ticks (a 13th refused with the message), each ticked row's colour, the
// period chooser, gaps where a poll had no reply and red points where a value was out of range,
// and what left the period dropped.

#include <qcustomplot.h>
#include <QComboBox>
#include <QMessageBox>
#include <QTreeView>
#include <QtTest>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>

#include "core/DateTime.h"
#include "model/Bundle.h"
#include "model/TrendStore.h"
#include "model/TypeCatalog.h"
#include "reports/ChartMath.h"
#include "ui/current/CurrMeasModel.h"
#include "ui/current/CurrMeasureFr.h"
#include "ui/current/TrendPane.h"
#include "ui/reports/ChartStyle.h"
#include "ui/support/QueuedAnswers.h"

using namespace quillo;
namespace fs = std::filesystem;

class TrendPaneTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TTypeListV4> types_;
    fs::path dir_;
    std::unique_ptr<TMainDBParamsV4> bundle_;
    std::unique_ptr<TTrendStore> store_;
    std::unique_ptr<TcurrMeasureFr> view_;
    std::vector<std::int32_t> ids_;  // the channels listed, in row order

    QAbstractItemModel* Model() const { return view_->List()->model(); }
    void Tick(int row) { Model()->setData(Model()->index(row, 0), Qt::Checked, Qt::CheckStateRole); }
    bool Ticked(int row) const {
        return Model()->index(row, 0).data(Qt::CheckStateRole).toInt() == Qt::Checked;
    }
    static TDateTime At(int minute, int second = 0) {
        return EncodeDateTime(2026, 3, 1, 10, 0, 0) + (minute * 60 + second) / double(kSecsPerDay);
    }

private slots:
    void initTestCase() { types_ = TTypeListV4::BuildTypes(); }
    void init() {
        dir_ = fs::temp_directory_path() / ("quillo-ui-trend-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        bundle_ = std::make_unique<TMainDBParamsV4>(*types_, dir_.string() + "/", false);
        QCOMPARE(bundle_->OpenOrCreate(), TMainDBParamsV4::OpenResult::Created);
        for (int address = 1; address <= 4; ++address)
            bundle_->Units().AddFromTypeWord((4 << 8) | 0x7A, address);
        store_ = std::make_unique<TTrendStore>();
        view_ = std::make_unique<TcurrMeasureFr>();
        view_->SetBundle(bundle_.get());
        view_->RefreshChannels();
        view_->SetTrendStore(store_.get());
        QCOMPARE(Model()->rowCount(), 16);
        ids_ = static_cast<TCurrMeasModel*>(Model())->ChannelIds();
        view_->resize(800, 600);
        view_->show();
        QVERIFY(QTest::qWaitForWindowExposed(view_.get()));
    }
    void cleanup() {
        view_.reset();
        store_.reset();
        bundle_.reset();
        fs::remove_all(dir_);
    }

    // Twelve ticks are taken, each row showing its line's colour; the 13th is refused with the
    // message and stays unticked; unticking frees a place.
    void thirteenthTickIsRefused() {
        testutil::QueuedAnswers answers{QMessageBox::Ok};
        // Nothing ticked: the empty trend says how to fill it.
        QVERIFY(view_->Trend()->HintShown());
        for (int r = 0; r < 12; ++r) Tick(r);
        QVERIFY(!view_->Trend()->HintShown());
        QVERIFY(answers.Asked().empty());
        for (int r = 0; r < 12; ++r) {
            QVERIFY(Ticked(r));
            QCOMPARE(Model()->index(r, 0).data(Qt::DecorationRole).value<QColor>(),
                     ChartQColor(ChartSeriesColor(static_cast<std::size_t>(r))));
        }
        QCOMPARE(view_->Trend()->Plot()->graphCount(), 24);  // a line and its red dots each
        Tick(12);
        QCOMPARE(answers.Names(), (std::vector<std::string>{"TrendFull"}));
        QCOMPARE(answers.Asked()[0].text, QString("A trend shows at most 12 channels."));
        QVERIFY(!Ticked(12));
        QVERIFY(!Model()->index(12, 0).data(Qt::DecorationRole).isValid());
        QCOMPARE(view_->TrendState().Channels().size(), std::size_t(12));

        // A click on a check box works as the ticks above.
        const QRect cell = view_->List()->visualRect(Model()->index(3, 0));
        QTest::mouseClick(view_->List()->viewport(), Qt::LeftButton, {},
                          QPoint(cell.left() + 10, cell.center().y()));
        QVERIFY(!Ticked(3));
        QVERIFY(!Ticked(3));
        Tick(12);
        QVERIFY(Ticked(12));
        QCOMPARE(Model()->index(12, 0).data(Qt::DecorationRole).value<QColor>(),
                 ChartQColor(ChartSeriesColor(3)));
        QCOMPARE(answers.Asked().size(), std::size_t(1));
    }

    // A reading without a reply breaks the line (NaN), one out of range is drawn again as a red
    // dot; the newest point is at the right edge.
    void gapsAndRedPoints() {
        const std::int32_t statuses[] = {0, 0, -1, 0, -4, 0, -3, 0, -1, 0};
        for (int i = 0; i < 10; ++i) store_->Add(ids_[0], {20.0 + i, statuses[i], At(0, 10 * i)});
        Tick(0);
        TTrendPane* pane = view_->Trend();
        QTRY_COMPARE(pane->PointCount(0), std::size_t(10));
        QCOMPARE(pane->GapCount(0), std::size_t(2));
        QCOMPARE(pane->RedCount(0), std::size_t(2));
        QCPGraph* line = pane->Plot()->graph(0);
        QCPGraph* dots = pane->Plot()->graph(1);
        QCOMPARE(line->dataCount(), 10);
        for (int i = 0; i < 10; ++i) QCOMPARE(std::isnan(line->data()->at(i)->value), statuses[i] == -1);
        QCOMPARE(dots->dataCount(), 2);
        QCOMPARE(dots->data()->at(0)->value, 24.0);
        QCOMPARE(dots->data()->at(1)->value, 26.0);
        QCOMPARE(pane->Plot()->xAxis->range().upper, ChartX(At(1, 30)));

        // Polls arriving later are taken up (only what is new) and scroll the trend.
        store_->Add(ids_[0], {40.0, 0, At(2)});
        QTRY_COMPARE(pane->PointCount(0), std::size_t(11));
        QCOMPARE(pane->Plot()->xAxis->range().upper, ChartX(At(2)));
    }

    // The chooser sets the period shown, newest at the right; points that left it are dropped
    // (one kept before it, so the line reaches the left edge), and a longer period reads them again.
    void periodChooserSetsTheRange() {
        for (int minute = 0; minute <= 120; minute += 5)
            store_->Add(ids_[1], {double(minute), 0, At(minute)});
        Tick(1);
        TTrendPane* pane = view_->Trend();
        QComboBox* box = pane->SpanBox();
        QCOMPARE(box->count(), 4);
        QCOMPARE(box->itemText(0), QString("10 min"));
        QCOMPARE(box->currentIndex(), 0);
        QTRY_COMPARE(pane->PointCount(0), std::size_t(4));  // 1:45 (before), 1:50, 1:55, 2:00
        const struct {
            int index;
            double seconds;
            std::size_t points;
        } cases[] = {{3, 86400, 25}, {1, 3600, 14}, {2, 8 * 3600, 25}, {0, 600, 4}};
        for (const auto& c : cases) {
            emit box->activated(c.index);
            QCOMPARE(view_->TrendState().SpanIndex(), std::size_t(c.index));
            const QCPRange range = pane->Plot()->xAxis->range();
            QCOMPARE(range.upper, ChartX(At(120)));
            QCOMPARE(range.upper - range.lower, c.seconds);
            QCOMPARE(pane->PointCount(0), c.points);
        }
    }
};

QTEST_MAIN(TrendPaneTest)
#include "TrendPaneTest.moc"
