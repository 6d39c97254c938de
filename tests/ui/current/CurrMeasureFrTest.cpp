// The current measurement page over a real configuration: which channels are listed, the value
// texts and colours, the row bands, the update time, and the check box read from another thread.

#include <QCheckBox>
#include <QCoreApplication>
#include <QDateTime>
#include <QHeaderView>
#include <QImage>
#include <QItemSelectionModel>
#include <QLabel>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTreeView>
#include <QtTest>
#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "core/DateTime.h"
#include "model/Bundle.h"
#include "model/TypeCatalog.h"
#include "ui/current/CurrMeasureFr.h"

using namespace quillo;
namespace fs = std::filesystem;

namespace {

// Column 0 holds the channel name, 1 the unit, 2 the value, following the header titles checked in
// init.
constexpr int kValueColumn = 2;
// A logger type of our own whose error list names status 7.
constexpr std::int32_t kTestTypeId = 9001;
// Text that the test type's error list gives to status 7; a row of that type with status 7 shows
// exactly this.
constexpr char kOpenSensor[] = "-OPEN-";

// One valueTexts row: fresh decides whether the channel has a current reading at all, and divisor
// is the decimal divisor applied before formatting.
struct Reading {
    bool fresh;
    double value;
    int status;
    int divisor;
};

}  // namespace

// Lets Reading be used as a QTest data column.
Q_DECLARE_METATYPE(Reading)

class CurrMeasureFrTest : public QObject {
    Q_OBJECT

private:
    // Built once in initTestCase and shared by every test; each bundle is constructed over it.
    std::unique_ptr<TTypeListV4> types_;
    // Named after the process id and removed before and after each test, so each test starts from
    // an empty configuration.
    fs::path dir_;
    std::unique_ptr<TMainDBParamsV4> bundle_;
    std::unique_ptr<TcurrMeasureFr> view_;
    QTreeView* list_ = nullptr;
    QCheckBox* check_ = nullptr;
    QLabel* label_ = nullptr;

    // The type word carries the channel count in the upper byte and the type code in the lower
    // one: 3 channels of 0x7A give 0x37A.
    TUnitV4& AddDevice(int typeCode, int channels, int address) {
        return bundle_->Units().AddFromTypeWord((channels << 8) | typeCode, address);
    }
    // Looks up the test type added in initTestCase by its identifier.
    TUnitV4& AddTestDevice(int address) {
        return bundle_->Units().AddNew(types_->TypeById(kTestTypeId), address);
    }
    // ResetFresh runs first so that fresh == false leaves the channel with no current reading even
    // though a value and status are stored; such a row shows "-".
    static void Set(TInUnitV4& ch, const Reading& r) {
        ch.ResetFresh();
        if (r.fresh) ch.IncFresh();
        ch.SetDecimalDivisor(r.divisor);
        ch.State().SetReading({r.value, r.status, Now()});
    }
    QAbstractItemModel* Model() const { return list_->model(); }
    QString Text(int row, int column) const { return Model()->index(row, column).data().toString(); }
    // True only if the value cell has an explicit foreground and it is pure red; no foreground
    // counts as not red.
    bool Red(int row) const {
        const QVariant v = Model()->index(row, kValueColumn).data(Qt::ForegroundRole);
        return v.isValid() && v.value<QBrush>().color() == QColor(Qt::red);
    }
    QStringList Names() const {
        QStringList names;
        for (int r = 0; r < Model()->rowCount(); ++r) names << Text(r, 0);
        return names;
    }
    // Pixels of exactly this colour inside a cell as painted.
    int Count(const QImage& image, int row, int column, QColor colour) const {
        // The cell is clipped to the grabbed image so a row painted partly outside it reads no
        // pixels beyond its edges.
        const QRect cell = list_->visualRect(Model()->index(row, column)).intersected(image.rect());
        int n = 0;
        for (int y = cell.top(); y <= cell.bottom(); ++y)
            for (int x = cell.left(); x <= cell.right(); ++x)
                if (image.pixelColor(x, y).rgb() == colour.rgb()) ++n;
        return n;
    }
    // A fixed size keeps the painted geometry and column widths the same on each run; waiting for
    // exposure ensures grabs and clicks hit a painted window.
    void Show() {
        view_->resize(700, 400);
        view_->show();
        QVERIFY(QTest::qWaitForWindowExposed(view_.get()));
    }

private slots:
    // The test type has one measurement register (channel bit 1, value register 1, unit °C) and
    // one error entry giving status 7 the text kOpenSensor.
    void initTestCase() {
        types_ = TTypeListV4::BuildTypes();
        auto type = std::make_unique<TTypeV4>(kTestTypeId, 0x7F01, "Test logger");
        TPomRegV4& reg = type->AddMeasRegister();
        reg.ChannelBit = 1;
        reg.ValueRegister = 1;
        reg.Name = "Input 1";
        reg.Unit = "°C";
        type->AddError({0, 7, kOpenSensor});
        types_->Add(std::move(type));
    }
    void init() {
        dir_ = fs::temp_directory_path() / ("quillo-ui-current-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        bundle_ = std::make_unique<TMainDBParamsV4>(*types_, dir_.string() + "/", false);
        // Created, not opened, proves nothing is left over from an earlier test.
        QCOMPARE(bundle_->OpenOrCreate(), TMainDBParamsV4::OpenResult::Created);
        view_ = std::make_unique<TcurrMeasureFr>();
        // The widgets are found by object name, so a renamed child fails here rather than later.
        list_ = view_->findChild<QTreeView*>("VST");
        check_ = view_->findChild<QCheckBox*>("DoMeasureCB");
        label_ = view_->findChild<QLabel*>("LastUpdateLB");
        QVERIFY(list_ && check_ && label_);
        QCOMPARE(view_->objectName(), QString("currMeasure"));
        QCOMPARE(check_->text(), QString("Run current measurement mode"));
        QVERIFY(!check_->isChecked());
        QVERIFY(!view_->CurrentMeasurementChecked());
        QCOMPARE(label_->text(), QString("Last update time:"));
        const QStringList titles{"Device name", "[unit]", "Curr. measurement"};
        for (int c = 0; c < 3; ++c) QCOMPARE(Model()->headerData(c, Qt::Horizontal).toString(), titles[c]);
    }
    // The view goes first: its rows refer to channels owned by the bundle.
    void cleanup() {
        view_.reset();
        bundle_.reset();
        fs::remove_all(dir_);
    }

    // Names are given over all devices and channels, deleted ones included: a gets ch0, ch1
    // (deleted), ch2; the drive device ch3, ch4; gone ch5, ch6; b ch7, ch8. Expected rows are ch0,
    // ch2 and ch7, since deleted channels, the deleted device, the address -1 device and b's
    // duplicate-identifier channel are all left out.
    void listsPolledChannelsOnly() {
        TUnitV4& a = AddDevice(0x7A, 3, 1);
        a.SetName("Hall");
        a.Inputs()[1]->SetDeleted(true);
        AddDevice(0x7A, 2, -1).SetName("From a drive");  // known from data files only
        TUnitV4& gone = AddDevice(0x50, 2, 4);
        gone.MarkDeleted();
        TUnitV4& b = AddDevice(0x50, 2, 7);
        // A channel that claims an identifier already listed is skipped.
        b.Inputs()[1]->SetIDLogDev(a.Inputs()[0]->IDLogDev());
        int n = 0;
        for (TUnitV4* d : bundle_->Units().Devices(true))
            for (TInUnitV4* ch : d->Inputs(true, true)) {
                ch->SetName("ch" + std::to_string(n++));
                // n is already incremented here, so ch0 (n = 1) and ch2 (n = 3) get °C and ch7 (n
                // = 8) gets %.
                ch->SetUnit(n % 2 ? "°C" : "%");
            }
        a.Inputs(true)[2]->SetUState(1);  // disabled channels are still shown

        view_->RefreshChannels();  // no configuration yet: nothing to list
        QCOMPARE(Model()->rowCount(), 0);
        view_->SetBundle(bundle_.get());
        QCOMPARE(Model()->rowCount(), 0);  // listed on the next configuration change
        view_->RefreshChannels();
        QCOMPARE(Names(), (QStringList{"ch0", "ch2", "ch7"}));
        QCOMPARE(Text(0, 1), QString("[°C]"));
        QCOMPARE(Text(1, 1), QString("[°C]"));
        QCOMPARE(Text(2, 1), QString("[%]"));
        for (int r = 0; r < 3; ++r) QCOMPARE(Text(r, kValueColumn), QString("-"));
        QCOMPARE(Model()->index(0, 0).data(Qt::TextAlignmentRole).toInt(),
                 int(Qt::AlignLeft | Qt::AlignVCenter));
        QCOMPARE(Model()->index(0, 1).data(Qt::TextAlignmentRole).toInt(), int(Qt::AlignCenter));
        QCOMPARE(Model()->index(0, 2).data(Qt::TextAlignmentRole).toInt(), int(Qt::AlignCenter));
        // A row past the end gives an invalid index, whose data converts to an empty string.
        QCOMPARE(Model()->index(3, 0).data().toString(), QString());  // beyond the list: empty
        view_->SetBundle(bundle_.get());  // the same configuration again keeps the rows
        QCOMPARE(Model()->rowCount(), 3);
        view_->SetBundle(nullptr);  // another one (none) drops them
        QCOMPARE(Model()->rowCount(), 0);
        view_->SetBundle(bundle_.get());
        view_->RefreshChannels();
        QCOMPARE(Model()->rowCount(), 3);

        // Shut-down: the rows let go of the channels before the configuration goes.
        view_->Detach();
        QCOMPARE(Model()->rowCount(), 0);
        view_->RefreshChannels();
        view_->MeasurementUpdated();
        QCOMPARE(Model()->rowCount(), 0);
        QCOMPARE(label_->text(), QString("Last update time:"));
    }

    void valueTexts_data() {
        QTest::addColumn<Reading>("reading");
        QTest::addColumn<bool>("ownType");  // the device type that names status 7
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("red");

        QTest::newRow("divisor 100") << Reading{true, 21.456, 0, 100} << false << "21.46" << false;
        QTest::newRow("divisor 1000") << Reading{true, 21.456, 0, 1000} << false << "21.456" << false;
        QTest::newRow("divisor 1") << Reading{true, 21.456, 0, 1} << false << "21" << false;
        QTest::newRow("divisor 10^9") << Reading{true, 1.5, 0, 1000000000} << false << "1.500000000" << false;
        QTest::newRow("other divisor: two places") << Reading{true, 1.5, 0, 7} << false << "1.50" << false;
        // Divisor 10 gives one place: 105.3 with status -4 becomes "105.3 [>!]" in red.
        QTest::newRow("above range") << Reading{true, 105.3, -4, 10} << false << "105.3 [>!]" << true;
        QTest::newRow("below range") << Reading{true, -5, -3, 10} << false << "-5.0 [<!]" << true;
        QTest::newRow("no reply") << Reading{true, 0, -1, 10} << false << "???" << true;
        QTest::newRow("-2") << Reading{true, 0, -2, 10} << false << "???" << true;
        QTest::newRow("255") << Reading{true, 0, 255, 10} << false << "???" << true;
        QTest::newRow("listed error") << Reading{true, 3, 7, 10} << true << kOpenSensor << true;
        QTest::newRow("unlisted error") << Reading{true, 3, 7, 10} << false << "3.0 [error=7]" << true;
        QTest::newRow("logger flag") << Reading{true, 3, 192, 10} << false << "-LO/HI-" << true;
        // With no current reading the row shows "-" and is not red, whatever status and value are
        // stored.
        QTest::newRow("no current reading") << Reading{false, 105.3, -4, 10} << false << "-" << false;
    }
    void valueTexts() {
        QFETCH(Reading, reading);
        QFETCH(bool, ownType);
        QFETCH(QString, text);
        QFETCH(bool, red);
        // ownType selects the test type, whose error list names status 7; otherwise a one-channel
        // device of the stock type is used.
        TUnitV4& d = ownType ? AddTestDevice(3) : AddDevice(0x7A, 1, 3);
        view_->SetBundle(bundle_.get());
        view_->RefreshChannels();
        QCOMPARE(Model()->rowCount(), 1);
        Set(*d.Inputs()[0], reading);
        view_->MeasurementUpdated();
        QCOMPARE(Text(0, kValueColumn), text);
        QCOMPARE(Red(0), red);
        // Only the value column is ever coloured; the name and unit cells keep the default
        // foreground.
        QVERIFY(!Model()->index(0, 0).data(Qt::ForegroundRole).isValid());
        QVERIFY(!Model()->index(0, 1).data(Qt::ForegroundRole).isValid());
    }

    // Switching the mode off: the communication thread clears each channel's reading and reports it.
    void modeOffShowsDashesAndKeepsTheTime() {
        TUnitV4& d = AddDevice(0x7A, 4, 2);
        view_->SetBundle(bundle_.get());
        view_->RefreshChannels();
        for (TInUnitV4* ch : d.Inputs()) Set(*ch, {true, 12.5, 0, 10});
        QSignalSpy changed(Model(), &QAbstractItemModel::dataChanged);
        QSignalSpy reset(Model(), &QAbstractItemModel::modelReset);
        // Taken one second early because the label shows whole seconds; the parsed stamp drops the
        // fraction and could otherwise fall before the exact current time.
        const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
        view_->MeasurementUpdated();
        for (int r = 0; r < 4; ++r) QCOMPARE(Text(r, kValueColumn), QString("12.5"));
        // Only the value column is repainted; the rows stay as they are.
        QCOMPARE(reset.count(), 0);
        QCOMPARE(changed.count(), 1);
        const auto topLeft = changed[0][0].value<QModelIndex>();
        const auto bottomRight = changed[0][1].value<QModelIndex>();
        QCOMPARE(topLeft.row(), 0);
        QCOMPARE(topLeft.column(), kValueColumn);
        QCOMPARE(bottomRight.row(), 3);
        QCOMPARE(bottomRight.column(), kValueColumn);

        // The label has two spaces between the colon and the time.
        const QRegularExpression format("^Last update time:  (\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2})$");
        const auto match = format.match(label_->text());
        QVERIFY2(match.hasMatch(), qPrintable(label_->text()));
        const QDateTime stamp = QDateTime::fromString(match.captured(1), "yyyy-MM-dd hh:mm:ss");
        QVERIFY(stamp >= before && stamp <= QDateTime::currentDateTime());

        const QString shown = label_->text();
        // With every channel's reading cleared the values become dashes, yet the label keeps a
        // time rather than going back to the bare caption.
        for (TInUnitV4* ch : d.Inputs()) ch->ResetFresh();
        view_->MeasurementUpdated();
        for (int r = 0; r < 4; ++r) QCOMPARE(Text(r, kValueColumn), QString("-"));
        QVERIFY(label_->text().startsWith("Last update time:  "));
        // The fixed yyyy-MM-dd hh:mm:ss form sorts as text in time order, so a string comparison
        // checks that the time did not go back.
        QVERIFY(label_->text() >= shown);
    }

    // The time shown is that of the last poll a logger answered: a poll nobody answered reports its
    // channels ("???") without moving it, and a line silent from the start shows no time at all.
    void updateTimeIsTheLastAnsweredPoll() {
        TUnitV4& a = AddDevice(0x7A, 2, 1);
        TUnitV4& b = AddDevice(0x7A, 1, 2);
        view_->SetBundle(bundle_.get());
        view_->RefreshChannels();
        // A poll nobody answered: each channel's status becomes -1 while its fresh count is left
        // alone.
        auto silentPoll = [&] {
            for (TUnitV4* d : {&a, &b})
                for (TInUnitV4* ch : d->Inputs()) ch->State().SetStatus(-1);
            view_->MeasurementUpdated();
        };
        auto label = [](const char* when) { return QString("Last update time:  ") + when; };
        silentPoll();
        QCOMPARE(label_->text(), QString("Last update time:"));

        const TDateTime first = *TextToDateTime("2026-03-02 10:15:30");
        for (TUnitV4* d : {&a, &b})
            for (TInUnitV4* ch : d->Inputs()) {
                ch->IncFresh();
                ch->State().SetReading({1.5, 0, first});
            }
        view_->MeasurementUpdated();
        QCOMPARE(label_->text(), label("2026-03-02 10:15:30"));
        silentPoll();
        silentPoll();
        // a's two channels are rows 0 and 1 and b's only channel is row 2.
        QCOMPARE(Text(0, kValueColumn), QString("???"));
        QCOMPARE(Text(2, kValueColumn), QString("???"));
        QCOMPARE(label_->text(), label("2026-03-02 10:15:30"));

        // One logger answers again.
        b.Inputs()[0]->State().SetReading({2.5, 0, first + 20.0 / 86400});
        view_->MeasurementUpdated();
        QCOMPARE(label_->text(), label("2026-03-02 10:15:50"));
        QCOMPARE(Text(2, kValueColumn), QString("2.50"));
    }

    // Colours as painted: red values, near-white text on selected rows, grey bands of three rows.
    void paintedColours() {
        // Eight channels with alarms on rows 1, 4 and 7, so the grey bands, the selection and the
        // red values overlap in every combination checked below.
        TUnitV4& d = AddDevice(0x7A, 8, 1);
        d.SetName("Cold store");
        const Reading ok{true, 4.25, 0, 100}, high{true, 12.5, -4, 10};
        const bool alarm[] = {false, true, false, false, true, false, false, true};
        for (int i = 0; i < 8; ++i) {
            TInUnitV4& ch = *d.Inputs()[static_cast<std::size_t>(i)];
            ch.SetName("Chamber " + std::to_string(i + 1));
            ch.SetUnit("°C");
            Set(ch, alarm[i] ? high : ok);
        }
        view_->SetBundle(bundle_.get());
        view_->RefreshChannels();
        view_->MeasurementUpdated();
        Show();
        // Rows 6 and 7 are selected; row 7 is also an alarm row, showing that red survives
        // selection.
        list_->selectionModel()->select(QItemSelection(Model()->index(6, 0), Model()->index(7, 2)),
                                        QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        QVERIFY(QFileInfo(QCoreApplication::applicationDirPath()).isDir());
        // The whole view is saved next to the test binary as an image to look at; the check above
        // ensures the directory exists.
        QVERIFY(view_->grab().save(QCoreApplication::applicationDirPath() + "/current-values.png"));
        // The viewport is grabbed because visualRect gives cells in viewport coordinates.
        const QImage image = list_->viewport()->grab().toImage();

        const QColor red(Qt::red), nearWhite(0xF7, 0xFF, 0xFF), grey(0xDF, 0xDF, 0xDF);
        for (int r = 0; r < 8; ++r) {
            const bool selected = r >= 6;
            QCOMPARE(Red(r), alarm[r]);
            QVERIFY2((Count(image, r, kValueColumn, red) > 0) == alarm[r], qPrintable(QString::number(r)));
            QVERIFY(Count(image, r, 0, red) == 0);
            // Selected rows: names and normal values near white, alarm values stay red.
            QVERIFY2((Count(image, r, 0, nearWhite) > 0) == selected, qPrintable(QString::number(r)));
            QCOMPARE(Count(image, r, kValueColumn, nearWhite) > 0, selected && !alarm[r]);
            // Background beside the centred unit text.
            if (!selected) {
                const QRect cell = list_->visualRect(Model()->index(r, 1));
                // Sampled 2 pixels inside the unit cell's left edge at mid height, away from the
                // centred text.
                const QColor background = image.pixelColor(cell.left() + 2, cell.center().y());
                // Bands alternate every three rows: rows 3 to 5 are grey, rows 0 to 2 use the base
                // colour; rows 6 and 7 are selected and skipped.
                const bool band = (r / 3) % 2 == 1;
                QVERIFY2((background.rgb() == grey.rgb()) == band, qPrintable(QString::number(r)));
                if (!band) QCOMPARE(background, list_->palette().color(QPalette::Base));
            }
        }
        QCOMPARE(list_->header()->sectionSize(0), 269);
        QCOMPARE(list_->header()->sectionSize(1), 99);
    }

    void checkBoxReadFromAnotherThread() {
        Show();
        // The reader publishes progress here; QTRY_COMPARE on the GUI thread waits for each phase.
        std::atomic<int> phase{0};  // 1 on seen, 2 off seen again
        std::atomic<bool> stop{false};
        // Reads as the communication thread does, until it has seen the box go on and off again.
        std::thread reader([&] {
            while (!view_->CurrentMeasurementChecked() && !stop.load()) std::this_thread::yield();
            phase.store(1);
            while (view_->CurrentMeasurementChecked() && !stop.load()) std::this_thread::yield();
            phase.store(2);
        });
        // Stops and joins the reader on every exit, including an early return from a failed
        // QVERIFY; destroying a joinable std::thread would call std::terminate.
        struct Joiner {
            std::atomic<bool>& stop;
            std::thread& thread;
            ~Joiner() {
                stop.store(true);
                thread.join();
            }
        } joiner{stop, reader};
        // Clicked near the left edge at mid height, where the check indicator is drawn.
        const QPoint box(5, check_->height() / 2);
        QTest::mouseClick(check_, Qt::LeftButton, {}, box);
        QVERIFY(check_->isChecked());
        QTRY_COMPARE(phase.load(), 1);
        QTest::mouseClick(check_, Qt::LeftButton, {}, box);
        QVERIFY(!check_->isChecked());
        QTRY_COMPARE(phase.load(), 2);
        QVERIFY(!view_->CurrentMeasurementChecked());
    }
};

QTEST_MAIN(CurrMeasureFrTest)
#include "CurrMeasureFrTest.moc"
