// The reports page over a real report thread, a real main.mdb and real month files: what Refresh
// asks for (kind, choice, nothing without a selection), the report states, the table's cells,
// colours and bands, the custom bounds of the graph, the export with its save dialog, and the
// period: ready-made, kept for the next start, reversed, and in the program's language.

#include <QApplication>
#include <QCalendarWidget>
#include <QCheckBox>
#include <QDateEdit>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QTimeEdit>
#include <QToolButton>
#include <QTreeView>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/LogCapture.h"
#include "common/TestFiles.h"
#include "core/DateTime.h"
#include "core/Tr.h"
#include "model/Bundle.h"
#include "model/TypeCatalog.h"
#include "reports/ReportCells.h"
#include "reports/ReportThr.h"
#include "storage/MeasFile.h"
#include "storage/MeasRec.h"
#include "storage/Sqlite.h"
#include "ui/common/ViewColours.h"
#include "ui/groups/GroupIcons.h"
#include "ui/groups/GroupTreeFr.h"
#include "ui/groups/InUnitListViewFr.h"
#include "ui/link/QtUiLink.h"
#include "ui/reports/ReportChart.h"
#include "ui/reports/ReportFrame.h"
#include "ui/reports/ReportTableModel.h"
#include "ui/support/ModalAnswer.h"

using namespace quillo;
using testutil::ModalAnswers;

namespace {

constexpr int kLoggerType = 0x7A;  // up to eight inputs
constexpr int kWaitMs = 60000;

// The main window's part for the page: the report thread's messages reach the page through the
// desktop link, as in the program.
class PageTarget : public TUiLinkTargetBase {
public:
    TReportFrame* page = nullptr;
    std::vector<int> codes;  // report progress codes as the page got them

    void BindReportThread(TReportThr* thread) override { page->SetReportThread(thread); }
    void ReportProgress(int code) override {
        codes.push_back(code);
        page->ReportProgress(code);
    }
    void ReportTableColumns(const std::vector<std::string>& titles, const std::vector<int>& widths,
                            std::int32_t rowCount) override {
        page->ReportTableColumns(titles, widths, rowCount);
    }
};

// Writes the records into their month files the way the writer lays them out, one transaction
// per file (a year of rows in a few seconds).
void WriteMonthFiles(const std::filesystem::path& dir, const std::vector<TDBMeasRec>& recs) {
    std::string error;
    std::unique_ptr<SQLite::Database> db;
    SqliteStmt insert;
    std::string current;
    const auto commit = [&] {
        if (db) QVERIFY(sqlite3_exec(db->getHandle(), "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK);
        insert.reset();
        db.reset();
    };
    for (const TDBMeasRec& rec : recs) {
        const std::string name = MonthFileName(rec.MeasDate);
        if (name != current) {
            commit();
            current = name;
            QVERIFY2(CreateMeasureFile(dir / name, error) >= 0, error.c_str());
            db = OpenSqlite(dir / name, SqliteOpen::ReadWrite, error);
            QVERIFY2(db != nullptr, error.c_str());
            QVERIFY(sqlite3_exec(db->getHandle(), "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK);
            insert = PrepareStmt(db->getHandle(), kMeasureInsertSql, error);
            QVERIFY2(insert != nullptr, error.c_str());
        }
        BindMeasureRow(insert.get(), rec);
        QVERIFY(sqlite3_step(insert.get()) == SQLITE_DONE);
        sqlite3_reset(insert.get());
    }
    commit();
}

// The period the page's pickers show.
std::pair<QDateTime, QDateTime> PickedPeriod(const TReportFrame& page) {
    const auto at = [&page](const char* date, const char* time) {
        return QDateTime(page.findChild<QDateEdit*>(date)->date(), page.findChild<QTimeEdit*>(time)->time());
    };
    return {at("RepStartDate", "RepStartTime"), at("RepEndDate", "RepEndTime")};
}

QColor PixelAt(const QImage& image, QPoint point) {
    return image.pixelColor(point);
}

// Whether some pixel of the rectangle has exactly this colour.
bool HasColour(const QImage& image, const QRect& rect, const QColor& colour) {
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x)
            if (image.pixelColor(x, y).rgb() == colour.rgb()) return true;
    return false;
}

}  // namespace

class ReportFrameTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TTypeListV4> types_;
    std::unique_ptr<testutil::TempDir> dir_;
    std::unique_ptr<TMainDBParamsV4> bundle_;
    std::unique_ptr<TReportFrame> page_;
    std::unique_ptr<PageTarget> target_;
    std::unique_ptr<TQtUiLink> link_;
    std::unique_ptr<TReportThr> thread_;
    std::vector<TInUnitV4*> channels_;  // the first logger's inputs
    TGroup* group_ = nullptr;
    const TDateTime t0_ = EncodeDateTime(2011, 7, 14, 9, 30, 0);

    QPushButton* Button(const char* name) const { return page_->findChild<QPushButton*>(name); }
    QLabel* Label(const char* name) const { return page_->findChild<QLabel*>(name); }
    QTabWidget* Tabs(const char* name) const { return page_->findChild<QTabWidget*>(name); }
    QDoubleSpinBox* Edit(const char* name) const { return page_->findChild<QDoubleSpinBox*>(name); }

    // One logger of eight inputs; "Ch 2" has the range 0..100.
    void Install() {
        TUnitV4& device = bundle_->Units().AddFromTypeWord((8 << 8) | kLoggerType, 1);
        for (TInUnitV4* channel : device.Inputs()) {
            channels_.push_back(channel);
            channel->SetName("Ch " + std::to_string(channels_.size()));
            channel->SetUnit("°C");
        }
        channels_[1]->SetRange(0, 100);
        QCOMPARE(bundle_->Units().StoreAll(), 0);
        group_ = &bundle_->Groups().CreateGroup("Room");
        for (int k = 0; k < 3; ++k) group_->AddMember(*channels_[k]);
        QCOMPARE(group_->Store(), 0);
    }
    // A record of the first logger: values of its first channels (ch 1 with one decimal) and,
    // when flagA is not 0, flag word A.
    TDBMeasRec Record(TDateTime date, const std::vector<std::int16_t>& values,
                      std::uint16_t flagA = 0) const {
        TDBMeasRec rec;
        rec.MeasDate = date;
        rec.IDDev = static_cast<std::int16_t>(channels_[0]->IDLogDev() >> 16);
        std::vector<std::int16_t> words;
        words.reserve(values.size() + 1);
        words.insert(words.end(), values.begin(), values.end());
        rec.IDCh = static_cast<std::uint16_t>((1u << values.size()) - 1);
        if (flagA) {
            rec.IDCh |= 0x100;
            words.push_back(static_cast<std::int16_t>(flagA));
        }
        if (!SetMeasData(rec, words, 0x1)) qFatal("record does not fit");
        return rec;
    }
    // Twelve one-minute rows from 09:30: "Ch 1" 20.0, 20.1, ... with an error at row 4, "Ch 2"
    // 50, 60, ... (above its range from row 6), "Ch 3" 0, 1, ...
    void StoreDay() {
        std::vector<TDBMeasRec> recs;
        for (int i = 0; i < 12; ++i)
            recs.push_back(Record(t0_ + i / 1440.0,
                                  {static_cast<std::int16_t>(200 + i), static_cast<std::int16_t>(50 + 10 * i),
                                   static_cast<std::int16_t>(i)},
                                  i == 4 ? 0x1 : 0));
        WriteMonthFiles(dir_->path(), recs);
    }
    // Starts the report thread and waits until it has bound itself to the page.
    void StartThread() {
        thread_ = std::make_unique<TReportThr>(*bundle_, *link_);
        thread_->SetNumberFormat({});
        QVERIFY(QTest::qWaitFor(
            [&] { return page_->ReportThread() == thread_.get() && !target_->codes.empty(); }, kWaitMs));
    }
    void Show() {
        page_->SetConfig(bundle_.get());
        page_->RefreshChannels();
        page_->RefreshGroups();
        page_->resize(900, 560);
        page_->show();
        QVERIFY(QTest::qWaitForWindowExposed(page_.get()));
    }
    void SetPeriod(TDateTime start, TDateTime end) {
        const auto toQt = [](TDateTime value) {
            const DateTimeParts p = DecodeDateTime(value);
            return QDateTime(QDate(p.date.year, p.date.month, p.date.day),
                             QTime(p.time.hour, p.time.minute, p.time.second));
        };
        page_->SetTableBeginDate(toQt(start));
        page_->SetTableEndDate(toQt(end));
    }
    void SelectGroup() { page_->Groups()->SelectGroup(group_, false); }
    void SelectChannel(int k) { page_->Channels()->Select({channels_[static_cast<std::size_t>(k)]}); }
    int Count(int code) const {
        return static_cast<int>(std::count(target_->codes.begin(), target_->codes.end(), code));
    }
    // Presses Refresh on the tab and waits until the page has been told the result is ready.
    void RefreshAndWait(int tab) {
        Tabs("ShowDataPageControl")->setCurrentIndex(tab);
        const int ready =
            tab == TReportFrame::TableTab ? TReportThr::kProgressTableReady : TReportThr::kProgressGraphReady;
        const int before = Count(ready);
        QTest::mouseClick(Button("RefreshRepBnt"), Qt::LeftButton);
        QVERIFY(QTest::qWaitFor([&] { return Count(ready) > before; }, kWaitMs));
    }
    void TableOfTheDay() {
        StoreDay();
        Show();
        SetPeriod(t0_, t0_ + 1);
        SelectGroup();
        RefreshAndWait(TReportFrame::TableTab);
    }

private slots:
    void initTestCase() { types_ = TTypeListV4::BuildTypes(); }
    void init() {
        dir_ = std::make_unique<testutil::TempDir>("quillo-ui-reports-");
        // The page keeps its period in the user's settings: a file of the test's own.
        qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString((dir_->path() / "config").string()));
        bundle_ = std::make_unique<TMainDBParamsV4>(*types_, dir_->path().string() + "/", false);
        QCOMPARE(bundle_->OpenOrCreate(), TMainDBParamsV4::OpenResult::Created);
        channels_.clear();
        Install();
        page_ = std::make_unique<TReportFrame>();
        target_ = std::make_unique<PageTarget>();
        target_->page = page_.get();
        link_ = std::make_unique<TQtUiLink>(*target_);
        StartThread();
    }
    void cleanup() {
        page_->Detach();
        link_->Close();
        thread_.reset();
        link_.reset();
        page_.reset();
        bundle_.reset();
        dir_.reset();
    }

    // Nothing selected for the kind: the title is cleared and no job starts. Each case is followed
    // by two jobs of the other result: a job wrongly requested by the case would have run by the
    // end of the second, since the thread serves one request of each result per pass.
    void refreshWithoutSelection_data() {
        QTest::addColumn<int>("tab");
        QTest::addColumn<int>("choice");
        QTest::addColumn<bool>("selectOther");  // a selection of the other kind only
        QTest::addColumn<bool>("enter");        // Enter in a picker instead of a click on Refresh
        QTest::newRow("table, groups, nothing") << 0 << 0 << false << false;
        QTest::newRow("table, groups, a channel") << 0 << 0 << true << true;
        QTest::newRow("table, channels, a group") << 0 << 1 << true << false;
        QTest::newRow("graph, groups, nothing") << 1 << 0 << false << true;
        QTest::newRow("graph, channels, a group") << 1 << 1 << true << false;
    }
    void refreshWithoutSelection() {
        QFETCH(int, tab);
        QFETCH(int, choice);
        QFETCH(bool, selectOther);
        QFETCH(bool, enter);
        testutil::LogCapture log;  // names every job the report thread starts
        StoreDay();
        Show();
        SetPeriod(t0_, t0_ + 1);
        Tabs("RepPageControl")->setCurrentIndex(choice);
        if (selectOther) {
            if (choice == TReportFrame::GroupsTab)
                SelectChannel(0);
            else
                SelectGroup();
        }
        QLabel* title = Label(tab == TReportFrame::TableTab ? "TableLabel" : "ChartLabel");
        QVERIFY(!title->text().isEmpty());
        Tabs("ShowDataPageControl")->setCurrentIndex(tab);
        if (enter)
            QTest::keyClick(page_->findChild<QWidget*>("RepEndTime"), Qt::Key_Return);
        else
            QTest::mouseClick(Button("RefreshRepBnt"), Qt::LeftButton);
        QCOMPARE(title->text(), QString());
        QVERIFY(Button("RefreshRepBnt")->isEnabled());

        // The other result, with something selected for it.
        const int other = tab == TReportFrame::TableTab ? TReportFrame::GraphTab : TReportFrame::TableTab;
        Tabs("RepPageControl")->setCurrentIndex(TReportFrame::GroupsTab);
        SelectGroup();
        RefreshAndWait(other);
        RefreshAndWait(other);
        const std::string tableJob = "Initialisation of the  report (table)";
        const std::string graphJob = "Initialisation of the report (graph)";
        QCOMPARE(log.Count(tab == TReportFrame::TableTab ? tableJob : graphJob), 0);
        QCOMPARE(log.Count(tab == TReportFrame::TableTab ? graphJob : tableJob), 2);
    }

    // A removed logger's channels stay in the list, greyed with the mark after the installed
    // ones, and a table of one of them shows its records under its stored name and unit.
    void removedLoggersChannel() {
        TUnitV4& old = bundle_->Units().AddFromTypeWord((8 << 8) | kLoggerType, 2);
        int k = 0;
        for (TInUnitV4* channel : old.Inputs()) {
            channel->SetName("Old " + std::to_string(++k));
            channel->SetUnit("%");
        }
        QCOMPARE(old.Store(), 0);
        TInUnitV4* first = old.Inputs().front();
        std::vector<TDBMeasRec> recs;
        for (int i = 0; i < 3; ++i) {
            TDBMeasRec rec;
            rec.MeasDate = t0_ + i / 1440.0;
            rec.IDDev = static_cast<std::int16_t>(first->IDLogDev() >> 16);
            rec.IDCh = 0x1;
            QVERIFY(SetMeasData(rec, {static_cast<std::int16_t>(40 + i)}, 0));
            recs.push_back(rec);
        }
        WriteMonthFiles(dir_->path(), recs);
        QVERIFY(RemoveDevice(*bundle_, old).Ok());
        Show();

        TinUnitListModel* list = page_->Channels()->Model();
        QCOMPARE(list->rowCount(), 16);
        for (int row = 0; row < 16; ++row) {
            const QModelIndex index = list->index(row);
            const bool removed = row >= 8;
            const QString name = removed ? QStringLiteral("Old %1 (deleted)").arg(row - 7)
                                         : QStringLiteral("Ch %1").arg(row + 1);
            QCOMPARE(index.data().toString(), name);
            QCOMPARE(index.data(Qt::ForegroundRole).value<QColor>() == DeletedChannelColor(), removed);
        }

        Tabs("RepPageControl")->setCurrentIndex(TReportFrame::ChannelsTab);
        page_->Channels()->Select({first});
        QCOMPARE(page_->Channels()->SelectedChannel(), first);
        SetPeriod(t0_, t0_ + 1);
        RefreshAndWait(TReportFrame::TableTab);
        TReportTableModel* table = page_->TableModel();
        QTRY_COMPARE(table->rowCount(), 3);
        QCOMPARE(table->headerData(1, Qt::Horizontal).toString(), QStringLiteral("Old 1 [%]"));
        for (int row = 0; row < 3; ++row)
            QCOMPARE(table->index(row, 1).data().toString(), QString::number(40 + row));
    }

    // The "Groups" and "Channels" tabs set the kind of the next table and of the next graph.
    void kindSwitch() {
        StoreDay();
        Show();
        SetPeriod(t0_, t0_ + 1);
        SelectGroup();
        SelectChannel(1);
        struct Case {
            int choice, tab, kind;
            const char* title;
        };
        const Case cases[] = {
            {TReportFrame::GroupsTab, TReportFrame::TableTab, kReportGroup, "Group: \"Room\" ["},
            {TReportFrame::ChannelsTab, TReportFrame::TableTab, kReportChannel, "Channel: \"Ch 2\" ["},
            {TReportFrame::ChannelsTab, TReportFrame::GraphTab, kReportChannel, "Channel: \"Ch 2\" ["},
            {TReportFrame::GroupsTab, TReportFrame::GraphTab, kReportGroup, "Group: \"Room\" ["},
        };
        for (const Case& c : cases) {
            Tabs("RepPageControl")->setCurrentIndex(c.choice);
            RefreshAndWait(c.tab);
            const bool table = c.tab == TReportFrame::TableTab;
            const TReportThr::TJobInfo job = table ? thread_->TableJob() : thread_->GraphJob();
            QCOMPARE(job.kind, c.kind);
            QCOMPARE(job.columns, c.kind == kReportGroup ? 3 : 1);
            QCOMPARE(job.rows, 12);
            const QString title = Label(table ? "TableLabel" : "ChartLabel")->text();
            QVERIFY2(title.startsWith(QString::fromUtf8(c.title)), qPrintable(title));
            QVERIFY2(title.endsWith(QLatin1Char(']')) && title.contains(QStringLiteral("  -  ")),
                     qPrintable(title));
        }
        // The table of a channel report: the date and the one channel.
        QCOMPARE(page_->TableModel()->columnCount(), 2);
        QCOMPARE(page_->TableModel()->headerData(1, Qt::Horizontal).toString(), QStringLiteral("Ch 2 [°C]"));
    }

    // What each report state shows, hides, enables and disables; the tabs then show "Export..."
    // or "Show cursor" and enable "Print..." and "Export..." by their own result.
    void reportStates_data() {
        QTest::addColumn<QList<int>>("codes");
        QTest::addColumn<QString>("expected");  // VST TableLabel chart ChartLabel Refresh Print Export
        QTest::addColumn<QString>("tableText");
        QTest::addColumn<QString>("chartText");
        QTest::newRow("reset") << QList<int>{0x03, 0x13, 0x00} << "0000100"
                               << ""
                               << "";
        QTest::newRow("table being made") << QList<int>{0x13, 0x02} << "0011000"
                                          << "Making table. Please wait."
                                          << "";
        QTest::newRow("table ready") << QList<int>{0x00, 0x02, 0x03} << "1100111"
                                     << ""
                                     << "";
        QTest::newRow("graph being made") << QList<int>{0x03, 0x12} << "1100001"
                                          << ""
                                          << "Making graph. Please wait.";
        QTest::newRow("graph ready") << QList<int>{0x00, 0x12, 0x13} << "0011110"
                                     << ""
                                     << "";
    }
    void reportStates() {
        QFETCH(QList<int>, codes);
        QFETCH(QString, expected);
        QFETCH(QString, tableText);
        QFETCH(QString, chartText);
        Show();
        for (int code : codes) page_->ReportProgress(code);
        QWidget* const widgets[] = {page_->Table(), Label("TableLabel"), page_->Chart(), Label("ChartLabel")};
        QString got;
        for (QWidget* w : widgets) got += w->isHidden() ? QLatin1Char('0') : QLatin1Char('1');
        for (const char* name : {"RefreshRepBnt", "PrintRepBtn", "ToFileBtn"})
            got += Button(name)->isEnabled() ? QLatin1Char('1') : QLatin1Char('0');
        QCOMPARE(got, expected);
        const auto panelText = [](QLabel* label) { return label->isHidden() ? QString() : label->text(); };
        QCOMPARE(panelText(Label("TabPanelText")), tableText);
        QCOMPARE(panelText(Label("ChartPanelText")), chartText);

        // The tabs: each enables "Print..." and "Export..." by whether its own result is shown.
        QTabWidget* tabs = Tabs("ShowDataPageControl");
        for (int tab : {TReportFrame::GraphTab, TReportFrame::TableTab}) {
            tabs->setCurrentIndex(tab);
            QWidget* result =
                tab == TReportFrame::TableTab ? static_cast<QWidget*>(page_->Table()) : page_->Chart();
            const bool shown = !result->isHidden();
            QCOMPARE(Button("PrintRepBtn")->isEnabled(), shown);
            QCOMPARE(Button("ToFileBtn")->isEnabled(), shown);
            QCOMPARE(Button("ToFileBtn")->isVisible(), tab == TReportFrame::TableTab);
            QCOMPARE(page_->findChild<QCheckBox*>("ShowCursorCB")->isVisible(),
                     tab == TReportFrame::GraphTab);
        }
    }

    // Cells that are not plain values are red (also on a selected row, where the rest is
    // near-white); every second band of three rows is grey.
    void tableCellsAndBands() {
        TableOfTheDay();
        TReportTableModel* model = page_->TableModel();
        QCOMPARE(model->rowCount(), 12);
        QCOMPARE(model->columnCount(), 4);
        QTableView* view = page_->Table();
        QHeaderView* header = view->horizontalHeader();
        QVERIFY(header->sectionsMovable());
        QCOMPARE(header->sectionResizeMode(1), QHeaderView::Interactive);
        QVERIFY(header->sectionSize(0) >= TReportThr::kDateColumnWidth);
        QVERIFY(header->sectionSize(0) >=
                view->fontMetrics().horizontalAdvance(model->index(0, 0).data().toString()));
        // A channel column keeps its width unless its title needs more.
        for (int c = 1; c < model->columnCount(); ++c) {
            const int title =
                header->fontMetrics().horizontalAdvance(model->headerData(c, Qt::Horizontal).toString());
            QCOMPARE(header->sectionSize(c), std::max(TReportThr::kChannelColumnWidth, title + 16));
        }
        QCOMPARE(view->selectionBehavior(), QAbstractItemView::SelectRows);

        struct Case {
            int row, column;
            QString text;
            bool red;
        };
        const QString error = QString::fromStdString(CellErrorText(channels_[0], kMeasFlagALow));
        const Case cases[] = {
            {0, 0, QStringLiteral("2011-07-14 09:30:00"), false},
            {0, 1, QStringLiteral("20"), false},
            {1, 1, QStringLiteral("20.1"), false},
            {4, 1, error, true},
            {4, 2, QStringLiteral("90"), false},
            {6, 2, QStringLiteral("110 [>!]"), true},
            {11, 3, QStringLiteral("11"), false},
        };
        for (const Case& c : cases) {
            const QModelIndex cell = model->index(c.row, c.column);
            QCOMPARE(cell.data().toString(), c.text);
            QCOMPARE(cell.data(Qt::ForegroundRole).value<QColor>() == QColor(255, 0, 0), c.red);
        }
        QVERIFY(!error.isEmpty());

        // What is painted: the grey of rows 3..5 and 9..11, the window colour elsewhere; red
        // text in the error cells; near-white text on the selected row.
        view->selectRow(0);
        const QImage image = view->viewport()->grab().toImage();
        const QColor base = view->palette().color(QPalette::Base);
        for (int row = 1; row < 12; ++row) {
            const QRect cell = view->visualRect(model->index(row, 3));
            const QColor background = PixelAt(image, QPoint(cell.right() - 2, cell.center().y()));
            const QColor expected = (row / 3) % 2 == 1 ? BandColor() : base;
            QCOMPARE(background.rgb(), expected.rgb());
        }
        const QColor red(255, 0, 0);
        QVERIFY(HasColour(image, view->visualRect(model->index(4, 1)), red));
        QVERIFY(HasColour(image, view->visualRect(model->index(6, 2)), red));
        QVERIFY(!HasColour(image, view->visualRect(model->index(7, 3)), red));
        QVERIFY(HasColour(image, view->visualRect(model->index(0, 0)),
                          TSelectedTextDelegate::SelectedTextColor()));
        view->selectRow(4);
        const QImage selected = view->viewport()->grab().toImage();
        QVERIFY(HasColour(selected, view->visualRect(model->index(4, 1)), red));

        Tabs("ShowDataPageControl")->setCurrentIndex(TReportFrame::TableTab);
        QVERIFY(QDir().mkpath(QUILLO_SCREENSHOT_DIR));  // no other test may have made it yet
        QVERIFY(page_->grab().save(QUILLO_SCREENSHOT_DIR "/reports-table.png"));
    }

    // With no period kept, a new page shows today (not a period of no length); a period chosen,
    // ready-made or typed, comes back on the next page, as at the next start.
    void remembersThePeriod() {
        const QDate today = QDate::currentDate();
        QCOMPARE(PickedPeriod(*page_),
                 std::pair(QDateTime(today, QTime(0, 0)), QDateTime(today, QTime(23, 59, 59))));
        const std::pair yesterday(QDateTime(today.addDays(-1), QTime(0, 0)),
                                  QDateTime(today.addDays(-1), QTime(23, 59, 59)));
        const std::pair typed(QDateTime(QDate(2011, 7, 14), QTime(9, 30)),
                              QDateTime(QDate(2011, 7, 15), QTime(17, 45, 10)));
        {
            TReportFrame first;
            QMenu* presets = first.findChild<QToolButton*>("PeriodPresets")->menu();
            QCOMPARE(presets->actions().size(), 6);
            presets->actions().value(1)->trigger();
            QCOMPARE(PickedPeriod(first), yesterday);
        }
        {
            TReportFrame second;
            QCOMPARE(PickedPeriod(second), yesterday);
            second.SetTableBeginDate(typed.first);
            second.SetTableEndDate(typed.second);
        }
        TReportFrame third;
        QCOMPARE(PickedPeriod(third), typed);
    }

    // A period that starts later than it ends is said on the page and holds "Refresh", "Print..."
    // and "Export..." back, rather than giving an empty report. Digits typed into a date field
    // count at once, before the field is left.
    void reversedPeriod() {
        TableOfTheDay();
        const char* const actions[] = {"RefreshRepBnt", "PrintRepBtn", "ToFileBtn"};
        QLabel* message = Label("PeriodMessage");
        QVERIFY(message->isHidden());
        for (const char* name : actions) QVERIFY2(Button(name)->isEnabled(), name);
        auto* start = page_->findChild<QDateEdit*>("RepStartDate");
        start->setSelectedSection(QDateTimeEdit::MonthSection);
        QTest::keyClicks(start, "08");
        QCOMPARE(start->date(), QDate(2011, 8, 14));
        QVERIFY(message->isVisible());
        QCOMPARE(message->text(), QStringLiteral("The start of the period is later than its end."));
        for (const char* name : actions) QVERIFY2(!Button(name)->isEnabled(), name);
        SetPeriod(t0_, t0_);
        QVERIFY(message->isHidden());
        for (const char* name : actions) QVERIFY2(Button(name)->isEnabled(), name);
    }

    // In German the pickers speak German (the calendar's months too) and show their dates in
    // digits, the year whole; the page at 1024x600 is kept as a picture, once with a reversed period.
    void pickersInTheProgramsLanguage() {
        struct English {
            ~English() { SetLanguage("en"); }
        } restore;
        TableOfTheDay();
        InitTranslations("de");
        page_->TranslateTexts();
        for (const char* name : {"RepStartDate", "RepEndDate"}) {
            auto* edit = page_->findChild<QDateEdit*>(name);
            QCOMPARE(edit->locale().language(), QLocale::German);
            QCOMPARE(edit->calendarWidget()->locale().monthName(3), QStringLiteral("März"));
        }
        QCOMPARE(page_->findChild<QDateEdit*>("RepStartDate")->text(), QStringLiteral("14.07.2011"));
        QCOMPARE(page_->findChild<QDateEdit*>("RepEndDate")->text(), QStringLiteral("15.07.2011"));
        QCOMPARE(page_->findChild<QTimeEdit*>("RepStartTime")->text(), QStringLiteral("09:30:00"));
        // The language changes no period.
        QCOMPARE(PickedPeriod(*page_).first, QDateTime(QDate(2011, 7, 14), QTime(9, 30)));
        page_->resize(1024, 600);
        QVERIFY(QDir().mkpath(QUILLO_SCREENSHOT_DIR));
        QVERIFY(page_->grab().save(QUILLO_SCREENSHOT_DIR "/reports-de-1024x600.png"));
        auto* presets = page_->findChild<QToolButton*>("PeriodPresets");
        QMenu* menu = presets->menu();
        menu->popup(presets->mapToGlobal(QPoint(0, presets->height())));
        QVERIFY(QTest::qWaitForWindowExposed(menu));
        QCOMPARE(menu->actions().value(2)->text(), QStringLiteral("Letzte 24 Stunden"));
        QVERIFY(menu->grab().save(QUILLO_SCREENSHOT_DIR "/reports-de-period-menu.png"));
        menu->hide();
        SetPeriod(t0_ + 2, t0_);
        QVERIFY(Label("PeriodMessage")->isVisible());
        QVERIFY(page_->grab().save(QUILLO_SCREENSHOT_DIR "/reports-de-1024x600-reversed.png"));
    }

    // A year of one-minute rows: showing the table and scrolling to its end reads only the rows
    // on screen.
    void yearOfMinutes() {
        const TDateTime start = EncodeDateTime(2013, 1, 1, 0, 0, 0);
        const int minutes = 365 * 1440;
        std::vector<TDBMeasRec> recs;
        recs.reserve(minutes);
        for (int i = 0; i < minutes; ++i)
            recs.push_back(Record(start + i / 1440.0, {static_cast<std::int16_t>(i % 1000)}));
        WriteMonthFiles(dir_->path(), recs);
        recs.clear();
        Show();
        SetPeriod(start, start + 365);
        Tabs("RepPageControl")->setCurrentIndex(TReportFrame::ChannelsTab);
        SelectChannel(0);
        RefreshAndWait(TReportFrame::TableTab);
        TReportTableModel* model = page_->TableModel();
        QCOMPARE(model->rowCount(), minutes);
        QTableView* view = page_->Table();
        view->scrollToBottom();
        QApplication::processEvents();
        const QImage image = view->viewport()->grab().toImage();
        QVERIFY(!image.isNull());
        const int onScreen = view->viewport()->height() / view->verticalHeader()->defaultSectionSize() + 2;
        QVERIFY2(model->RowsRead() <= static_cast<std::uint64_t>(4 * onScreen),
                 qPrintable(QStringLiteral("%1 rows read").arg(model->RowsRead())));
        const int last = view->rowAt(view->viewport()->height() - 1);
        QCOMPARE(last, minutes - 1);
        QCOMPARE(model->index(last, 0).data().toString(), QStringLiteral("2013-12-31 23:59:00"));
    }

    // Custom bounds: checking takes the axis bounds rounded outwards; a minimum above the maximum
    // (or a maximum below the minimum) colours its edit light red and leaves the axis; leaving
    // the edit puts back the axis bound; unchecking scales automatically again, and a graph
    // made with the box checked gets the bounds of the edits.
    void customBounds_data() {
        QTest::addColumn<bool>("minimum");  // which edit is typed into
        QTest::newRow("minimum above maximum") << true;
        QTest::newRow("maximum below minimum") << false;
    }
    void customBounds() {
        QFETCH(bool, minimum);
        StoreDay();
        Show();
        SetPeriod(t0_, t0_ + 1);
        SelectGroup();
        RefreshAndWait(TReportFrame::GraphTab);
        TReportChart* chart = page_->Chart();
        const double autoMin = chart->AxisMin(), autoMax = chart->AxisMax();
        QVERIFY(autoMin < autoMax);

        auto* group = page_->findChild<QGroupBox*>("grpCustomBounds");
        QDoubleSpinBox* minEdit = Edit("edtMinBound");
        QDoubleSpinBox* maxEdit = Edit("edtMaxBound");
        QVERIFY(!group->isChecked());
        QVERIFY(!minEdit->isEnabled());
        group->setChecked(true);
        QVERIFY(minEdit->isEnabled());
        QCOMPARE(minEdit->value(), std::floor(autoMin));
        QCOMPARE(maxEdit->value(), std::ceil(autoMax));
        QCOMPARE(chart->AxisMin(), std::floor(autoMin));
        QCOMPARE(chart->AxisMax(), std::ceil(autoMax));

        const QColor lightRed(255, 225, 225);
        const QColor window = page_->palette().color(QPalette::Base);
        QDoubleSpinBox* typed = minimum ? minEdit : maxEdit;
        QDoubleSpinBox* other = minimum ? maxEdit : minEdit;
        typed->setValue(minimum ? maxEdit->value() + 5 : minEdit->value() - 5);
        QCOMPARE(typed->palette().color(QPalette::Base), lightRed);
        QCOMPARE(other->palette().color(QPalette::Base), window);
        QCOMPARE(chart->AxisMin(), std::floor(autoMin));
        QCOMPARE(chart->AxisMax(), std::ceil(autoMax));

        QFocusEvent exit(QEvent::FocusOut);
        QApplication::sendEvent(typed, &exit);
        QCOMPARE(typed->value(), minimum ? std::floor(autoMin) : std::ceil(autoMax));
        QCOMPARE(typed->palette().color(QPalette::Base), window);

        // A valid bound moves the axis.
        minEdit->setValue(std::floor(autoMin) - 3);
        QCOMPARE(chart->AxisMin(), std::floor(autoMin) - 3);

        group->setChecked(false);
        QCOMPARE(chart->AxisMin(), autoMin);
        QCOMPARE(chart->AxisMax(), autoMax);

        group->setChecked(true);
        minEdit->setValue(-50);
        maxEdit->setValue(500);
        RefreshAndWait(TReportFrame::GraphTab);
        QCOMPARE(chart->AxisMin(), -50.0);
        QCOMPARE(chart->AxisMax(), 500.0);
        if (minimum) {
            page_->findChild<QToolButton*>("pnlChartDisplayOptionsButton")->click();
            QVERIFY(group->isVisible());
            QVERIFY(QDir().mkpath(QUILLO_SCREENSHOT_DIR));  // no other test may have made it yet
            QVERIFY(page_->grab().save(QUILLO_SCREENSHOT_DIR "/reports-graph.png"));
        }
    }

    // "Export..." proposes the name of the table period, switches the extension with the file
    // type and writes the table with the stored export options.
    void exportToFile_data() {
        QTest::addColumn<int>("filter");  // 0 CSV, 1 text
        QTest::addColumn<int>("options");
        QTest::addColumn<QString>("header");
        QTest::addColumn<QString>("row");
        QTest::addColumn<QString>("name");  // typed into the dialog; the file written
        QTest::addColumn<QString>("file");
        QTest::newRow("csv") << 0 << 0 << "Date and time,Ch 1 [°C],Ch 2 [°C],Ch 3 [°C]"
                             << "2011-07-14 09:36:00,20.6,\"110 [>!]\",6"
                             << "out"
                             << "out.csv";
        QTest::newRow("text, date and time apart, no range marks")
            << 1 << 5 << "Date\tTime\tCh 1 [°C]\tCh 2 [°C]\tCh 3 [°C]"
            << "2011-07-14\t09:36:00\t20.6\t110\t6"
            << "out"
            << "out.txt";
        // The name wins over the filter.
        QTest::newRow("named .txt under the CSV filter")
            << 0 << 5 << "Date\tTime\tCh 1 [°C]\tCh 2 [°C]\tCh 3 [°C]"
            << "2011-07-14\t09:36:00\t20.6\t110\t6"
            << "out.txt"
            << "out.txt";
    }
    void exportToFile() {
        QFETCH(int, filter);
        QFETCH(int, options);
        QFETCH(QString, header);
        QFETCH(QString, row);
        QFETCH(QString, name);
        QFETCH(QString, file);
        bundle_->Params().RepOptions.store(static_cast<std::uint32_t>(options));
        StoreDay();
        Show();
        SetPeriod(t0_, t0_ + 8.0 / 24);
        SelectGroup();
        RefreshAndWait(TReportFrame::TableTab);
        const QString target = QString::fromStdString((dir_->path() / name.toStdString()).string());
        QStringList seen;
        page_->SetFileDialogRunner([&](QFileDialog& dialog) -> int {
            seen << dialog.windowTitle() << dialog.nameFilters().join(QStringLiteral(";;"))
                 << dialog.selectedNameFilter() << QFileInfo(dialog.selectedFiles().value(0)).fileName();
            if (dialog.acceptMode() != QFileDialog::AcceptSave) seen << QStringLiteral("not a save dialog");
            if (filter == 1) {
                dialog.selectNameFilter(dialog.nameFilters().value(1));
                emit dialog.filterSelected(dialog.nameFilters().value(1));
                seen << QFileInfo(dialog.selectedFiles().value(0)).fileName();
            }
            dialog.selectFile(target);
            return static_cast<int>(QDialog::Accepted);
        });
        QTest::mouseClick(Button("ToFileBtn"), Qt::LeftButton);
        QStringList expected{QStringLiteral("Exporting table data to file"),
                             QStringLiteral("CSV File (*.csv);;Text report file (*.txt)"),
                             QStringLiteral("CSV File (*.csv)"),
                             QStringLiteral("Quillo 110714_0930-110714_1730.csv")};
        if (filter == 1) expected << QStringLiteral("Quillo 110714_0930-110714_1730.txt");
        QCOMPARE(seen, expected);

        const QStringList lines =
            QString::fromStdString(testutil::ReadFileText(dir_->path() / file.toStdString()))
                .split(QStringLiteral("\r\n"));
        QCOMPARE(lines.size(), 12 + 2);  // the header, the rows and the empty rest after the last CR LF
        QCOMPARE(lines[0], header);
        QCOMPARE(lines[7], row);
    }

    // The archive is never written over: the refusal is shown in an error box and main.mdb
    // stays as it was.
    void exportRefusesTheArchive() {
        TableOfTheDay();
        const std::filesystem::path archive = dir_->path() / "main.mdb";
        const std::vector<std::uint8_t> before = testutil::ReadFileBytes(archive);
        page_->SetFileDialogRunner([&](QFileDialog& dialog) {
            dialog.selectFile(QString::fromStdString(archive.string()));
            return static_cast<int>(QDialog::Accepted);
        });
        ModalAnswers answers;
        QString shown;
        answers.Expect("ExportError", [&](QWidget* box) {
            shown = static_cast<QMessageBox*>(box)->text();
            static_cast<QMessageBox*>(box)->accept();
        });
        QTest::mouseClick(Button("ToFileBtn"), Qt::LeftButton);
        QCOMPARE(answers.Seen(), std::vector<std::string>{"ExportError"});
        std::string error;
        QCOMPARE(CheckExportTarget(archive.string(), bundle_->DataDir(), error), -1);
        QCOMPARE(shown, QString::fromStdString(error));
        QVERIFY(testutil::ReadFileBytes(archive) == before);
    }
};

QTEST_MAIN(ReportFrameTest)
#include "ReportFrameTest.moc"
