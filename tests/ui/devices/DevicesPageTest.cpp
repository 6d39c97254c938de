// The "Devices" page over a real configuration and a real port control: the tree and how a
// rebuild keeps its rows, removing a device, the requests to the port control and their refusal
// without a port, the download options, and the automatic download's timing.

#include <QCheckBox>
#include <QContextMenuEvent>
#include <QDateEdit>
#include <QMenu>
#include <QPushButton>
#include <QSplitter>
#include <QTimeEdit>
#include <QtTest>

#include "app/MeasureLog.h"
#include "common/WriteProtect.h"
#include "core/Identifiers.h"
#include "core/Log.h"
#include "ui/devices/DevConfigFr.h"
#include "ui/devices/DevSetFr.h"
#include "ui/devices/InstDevFr.h"
#include "ui/devices/QuilloDevConfFr.h"
#include "ui/support/DevicesFixture.h"
#include "ui/support/QueuedAnswers.h"

using namespace quillo;
using namespace quillo::testutil;

namespace {

struct Tick {
    QString time;  // hh:mm:ss
    bool starts;
};

// The port controls of these tests have no open port, so a download the page asks for is refused
// at once with an alarm entry: counting those entries counts the page's requests.
class RefusedDownloads {
public:
    int Count() const {
        int count = 0;
        for (const alarmRec& entry : LogEntriesFrom(first_))
            count += entry.text.rfind("The download cannot start", 0) == 0 ? 1 : 0;
        return count;
    }

private:
    std::size_t first_ = LogEntryCount();
};

}  // namespace

Q_DECLARE_METATYPE(QList<Tick>)

class DevicesPageTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<DevicesConfig> config_;
    std::unique_ptr<PageLink> link_;
    std::unique_ptr<TquilloDevConfFr> page_;
    TdevConfigFr* devConfig_ = nullptr;
    QTreeView* tree_ = nullptr;
    TinstDevModel* model_ = nullptr;

    TMainDBParamsV4& Bundle() { return config_->Bundle(); }
    QStringList RowTexts(const QModelIndex& parent = {}) const {
        QStringList texts;
        for (int r = 0; r < model_->rowCount(parent); ++r)
            texts << model_->index(r, 0, parent).data().toString();
        return texts;
    }
    void Select(const QModelIndex& index) { tree_->setCurrentIndex(index); }
    QPushButton* Button(const char* name) const { return page_->findChild<QPushButton*>(name); }
    void Show() {
        page_->resize(820, 420);
        page_->show();
        QVERIFY(QTest::qWaitForWindowExposed(page_.get()));
    }

private slots:
    void init() {
        config_ = std::make_unique<DevicesConfig>();
        QVERIFY(config_->Open());
        link_ = std::make_unique<PageLink>();
        page_ = std::make_unique<TquilloDevConfFr>();
        devConfig_ = page_->DevConfig();
        link_->onConfigChanged = [this] { page_->RefreshDevices(); };
        page_->SetLink(link_.get());
        tree_ = page_->findChild<QTreeView*>("TreeView");
        QVERIFY(tree_);
        model_ = devConfig_->Tree()->Model();
    }
    void cleanup() {
        page_.reset();
        link_.reset();
        config_.reset();
    }

    void treeShowsLiveDevicesAndChannels() {
        TUnitV4& hall = config_->AddDevice("Hall", 4, 1, {"T1", "Humidity", "Temperature", "Old"});
        hall.Inputs(true, true)[2]->SetUState(1);
        hall.Inputs(true, true)[3]->SetDeleted(true);
        config_->AddDevice("Gone", 2, 2, {"a", "b"}).MarkDeleted();
        config_->AddDevice("Cellar", 1, 3, {"Door"});

        page_->RefreshDevices();  // no configuration yet: nothing to show
        QCOMPARE(model_->rowCount(), 0);
        page_->SetConfig(&Bundle());
        devConfig_->Refresh();
        QCOMPARE(RowTexts(), (QStringList{"Hall", "Cellar"}));
        const QModelIndex hallRow = model_->index(0, 0);
        QCOMPARE(RowTexts(hallRow),
                 (QStringList{"T1 [ °C ]", "Humidity [ % ]", "Temperature [ °C ] (disabled)"}));
        QCOMPARE(RowTexts(model_->index(1, 0)), QStringList{"Door [ °C ]"});
        QCOMPARE(model_->index(2, 0, hallRow).data(Qt::ForegroundRole).value<QBrush>().color(),
                 QColor(0x80, 0x80, 0x80));
        QVERIFY(!model_->index(1, 0, hallRow).data(Qt::ForegroundRole).isValid());
        QVERIFY(!model_->index(0, 0).data(Qt::ForegroundRole).isValid());
        QVERIFY(!(model_->flags(model_->index(0, 0, hallRow)) & Qt::ItemIsEditable));
    }

    // Loggers of one type, named by default, are told apart by their address and serial number,
    // each in a column of its own that a wide enough tree shows without scrolling.
    void loggersToldApart() {
        std::vector<TUnitV4*> loggers;
        for (int i = 0; i < 14; ++i) {
            const int address = i < 13 ? i + 1 : 250;
            TUnitV4& logger = Bundle().Units().AddFromTypeWord((8 << 8) | 0x7A, address);
            logger.SetSerialNumber(static_cast<std::int32_t>(MakeSerialNumber(0x21, 0x100 + i)));
            QCOMPARE(logger.Store(), 0);
            loggers.push_back(&logger);
        }
        page_->SetConfig(&Bundle());
        devConfig_->Refresh();
        QCOMPARE(model_->columnCount(), 3);
        QCOMPARE(model_->headerData(TinstDevModel::NameColumn, Qt::Horizontal).toString(), QString("Name"));
        QCOMPARE(model_->headerData(TinstDevModel::AddressColumn, Qt::Horizontal).toString(),
                 QString("Address"));
        QCOMPARE(model_->headerData(TinstDevModel::SerialColumn, Qt::Horizontal).toString(),
                 QString("Serial number"));
        QVERIFY(!tree_->isHeaderHidden());
        for (int r = 0; r < 14; ++r) {
            const TUnitV4& logger = *loggers[r];
            const auto cell = [&](int column) { return model_->index(r, column).data().toString(); };
            QCOMPARE(cell(TinstDevModel::NameColumn), QString::fromStdString(logger.Name()));
            QCOMPARE(cell(TinstDevModel::AddressColumn), QString::number(logger.Address()));
            QCOMPARE(cell(TinstDevModel::SerialColumn), QString::asprintf("0021P%03X", 0x100 + r));
            QCOMPARE(model_->DeviceAt(model_->index(r, TinstDevModel::SerialColumn)), loggers[r]);
        }
        // Channel rows have only their name.
        const QModelIndex channel = model_->index(0, 0, model_->index(0, 0));
        QVERIFY(!channel.siblingAtColumn(TinstDevModel::AddressColumn).data().isValid());

        QCOMPARE(model_->index(13, TinstDevModel::NameColumn).data(Qt::ToolTipRole).toString(),
                 QString::fromStdString(loggers[13]->Name()));  // the whole name, also when cut

        // At the window's design width and on a wide screen alike the address and serial number
        // are in view; the names take the width that is left.
        page_->show();
        QVERIFY(QTest::qWaitForWindowExposed(page_.get()));
        tree_->expand(model_->index(0, 0));
        Select(model_->index(13, 0));
        const QString dir = QStringLiteral(QUILLO_SCREENSHOT_DIR);
        QVERIFY(QDir().mkpath(dir));
        for (const QSize size : {QSize(636, 520), QSize(1600, 900)}) {
            page_->resize(size);
            QCoreApplication::processEvents();
            for (int column : {TinstDevModel::AddressColumn, TinstDevModel::SerialColumn}) {
                const QRect cell = tree_->visualRect(model_->index(13, column));
                QVERIFY2(tree_->viewport()->rect().contains(cell),
                         qPrintable(QString("width %1: column %2 at %3..%4 of %5")
                                        .arg(size.width())
                                        .arg(column)
                                        .arg(cell.left())
                                        .arg(cell.right())
                                        .arg(tree_->viewport()->width())));
            }
            QVERIFY(page_->grab().save(dir + QString("/devices-14-loggers-%1.png").arg(size.width())));
        }
    }

    // The tree keeps its share of the page as the window grows, and the share the user leaves
    // with the splitter is what the main window keeps.
    void treeGrowsWithTheWindow() {
        config_->AddDevice("Hall", 2, 1, {"a", "b"});
        page_->SetConfig(&Bundle());
        devConfig_->Refresh();
        auto* splitter = page_->findChild<QSplitter*>("Splitter");
        QVERIFY(splitter);
        QWidget* pane = splitter->widget(0);
        page_->resize(800, 500);
        page_->show();
        QVERIFY(QTest::qWaitForWindowExposed(page_.get()));
        const int narrow = pane->width();
        QVERIFY2(std::abs(narrow - splitter->width() * TdevConfigFr::kDefaultTreeShare / 1000) < 20,
                 qPrintable(QString::number(narrow)));
        page_->resize(1600, 500);
        QTRY_VERIFY2(pane->width() > narrow * 18 / 10, qPrintable(QString::number(pane->width())));

        // Dragging the handle is the share kept; a share given is kept within its bounds.
        QSplitterHandle* handle = splitter->handle(1);
        const QPoint grip = handle->rect().center();
        QTest::mousePress(handle, Qt::LeftButton, {}, grip);
        QMouseEvent move(QEvent::MouseMove, QPointF(grip + QPoint(splitter->width() / 4, 0)),
                         handle->mapToGlobal(QPointF(grip + QPoint(splitter->width() / 4, 0))), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(handle, &move);
        QTest::mouseRelease(handle, Qt::LeftButton, {}, grip + QPoint(splitter->width() / 4, 0));
        const int dragged = pane->width() * 1000 / (splitter->width() - handle->width());
        QVERIFY2(std::abs(devConfig_->TreeShare() - dragged) <= 10,
                 qPrintable(QString("%1 vs %2").arg(devConfig_->TreeShare()).arg(dragged)));
        QVERIFY(devConfig_->TreeShare() > TdevConfigFr::kDefaultTreeShare + 150);
        devConfig_->SetTreeShare(5000);
        QCOMPARE(devConfig_->TreeShare(), TdevConfigFr::kMaxTreeShare);
        devConfig_->SetTreeShare(500);
        QTRY_VERIFY(std::abs(pane->width() - splitter->widget(1)->width()) < 10);
    }

    // A rebuild keeps the rows that still show the same objects, with the selection and the
    // expanded branches, and takes new texts; rows of objects that went are dropped.
    void rebuildKeepsRowsSelectionAndExpansion() {
        TUnitV4& a = config_->AddDevice("A", 2, 1, {"a1", "a2"});
        TUnitV4& b = config_->AddDevice("B", 2, 2, {"b1", "b2"});
        TUnitV4& c = config_->AddDevice("C", 3, 3, {"c1", "c2", "c3"});
        page_->SetConfig(&Bundle());
        page_->SetAdvancedMode(true);
        devConfig_->Refresh();
        Show();
        tree_->expand(model_->IndexOf(&c));
        TInUnitV4* c3 = c.Inputs()[2];
        Select(model_->IndexOf(c3));
        QCOMPARE(devConfig_->DevSet()->ShownChannel(), c3);

        b.MarkDeleted();                  // a row before the selection goes
        c.Inputs()[0]->SetDeleted(true);  // a channel row before the selected one goes
        c3->SetName("renamed");           // the selected row gets its new text
        TUnitV4& d = config_->AddDevice("D", 1, 4, {"d1"});
        const QPersistentModelIndex aRow = model_->IndexOf(&a);
        page_->RefreshDevices();

        QCOMPARE(RowTexts(), (QStringList{"A", "C", "D"}));
        QCOMPARE(RowTexts(model_->IndexOf(&c)), (QStringList{"c2 [ % ]", "renamed [ °C ]"}));
        QVERIFY(aRow.isValid());  // the same row, not a new one
        QVERIFY(tree_->isExpanded(model_->IndexOf(&c)));
        QVERIFY(!tree_->isExpanded(model_->IndexOf(&d)));
        QCOMPARE(tree_->selectionModel()->selectedRows(), QModelIndexList{model_->IndexOf(c3)});
        QCOMPARE(devConfig_->Tree()->SelectedChannel(), c3);
        QCOMPARE(devConfig_->DevSet()->ShownChannel(), c3);

        // The selected row itself goes: nothing is selected, the settings are cleared.
        c.MarkDeleted();
        page_->RefreshDevices();
        QCOMPARE(RowTexts(), (QStringList{"A", "D"}));
        QVERIFY(!devConfig_->Tree()->SelectedDevice());
        QCOMPARE(devConfig_->DevSet()->ShownKind(), int(TDevSetFr::KindNothing));
        QVERIFY(!Button("DelButton")->isEnabled());
    }

    // "Remove" and the popup's "Remove" are there exactly for a device row; a right click selects
    // the row under the mouse, and the popup opens only in advanced mode.
    void removeFollowsSelectionAndRightClick() {
        TUnitV4& a = config_->AddDevice("A", 2, 1, {"a1", "a2"});
        page_->SetConfig(&Bundle());
        devConfig_->Refresh();
        Show();
        tree_->expandAll();
        QMenu* popup = devConfig_->Popup();
        QAction* remove = popup->findChild<QAction*>("mniRemove");
        QVERIFY(remove);
        QPushButton* del = Button("DelButton");
        QVERIFY(!del->isEnabled());

        auto rightClick = [&](const QModelIndex& index) {
            const QPoint pos = tree_->visualRect(index).center();
            QContextMenuEvent event(QContextMenuEvent::Mouse, pos, tree_->viewport()->mapToGlobal(pos));
            QApplication::sendEvent(tree_->viewport(), &event);
        };
        rightClick(model_->IndexOf(a.Inputs()[1]));  // advanced mode off: selected, no popup
        QCOMPARE(devConfig_->Tree()->SelectedChannel(), a.Inputs()[1]);
        QVERIFY(!popup->isVisible());
        QVERIFY(!del->isEnabled());

        page_->SetAdvancedMode(true);
        rightClick(model_->IndexOf(a.Inputs()[0]));
        QCOMPARE(devConfig_->Tree()->SelectedChannel(), a.Inputs()[0]);
        QTRY_VERIFY(popup->isVisible());
        QVERIFY(!del->isEnabled());
        QVERIFY(!remove->isVisible());
        popup->hide();

        rightClick(model_->IndexOf(&a));
        QCOMPARE(devConfig_->Tree()->SelectedDevice(), &a);
        QVERIFY(!devConfig_->Tree()->SelectedChannel());
        QTRY_VERIFY(popup->isVisible());
        QVERIFY(del->isEnabled());
        QVERIFY(remove->isVisible());
        popup->hide();

        devConfig_->SetPopupEnabled(false);  // the wizard's copy
        rightClick(model_->IndexOf(a.Inputs()[1]));
        QVERIFY(!popup->isVisible());
        QVERIFY(!del->isEnabled());
    }

    void removal_data() {
        QTest::addColumn<bool>("yes");
        QTest::newRow("confirmed") << true;
        QTest::newRow("declined") << false;
    }
    // Removing a device takes it out of every group and out of the tree, and says so to the main
    // window; declining changes nothing.
    void removal() {
        QFETCH(bool, yes);
        TUnitV4& a = config_->AddDevice("A", 2, 1, {"a1", "a2"});
        TUnitV4& b = config_->AddDevice("B", 1, 2, {"b1"});
        TGroup& g1 = Bundle().Groups().CreateGroup("one");
        g1.AddMember(*a.Inputs()[0]);
        g1.AddMember(*b.Inputs()[0]);
        g1.AddMember(*a.Inputs()[1]);
        TGroup& g2 = Bundle().Groups().CreateGroup("two");
        g2.AddMember(*a.Inputs()[1]);
        QCOMPARE(g1.Store(), 0);
        QCOMPARE(g2.Store(), 0);
        page_->SetConfig(&Bundle());
        page_->SetAdvancedMode(true);
        devConfig_->Refresh();
        Select(model_->IndexOf(&a));
        link_->Clear();

        ModalAnswers answers;
        Answer(answers, "DeleteQuestion", yes ? QMessageBox::Yes : QMessageBox::No);
        QTest::mouseClick(Button("DelButton"), Qt::LeftButton);
        QCOMPARE(answers.Seen(), std::vector<std::string>{"DeleteQuestion"});

        QCOMPARE(a.Deleted(), yes);
        QCOMPARE(RowTexts(), yes ? QStringList{"B"} : (QStringList{"A", "B"}));
        QCOMPARE(g1.Count(), yes ? 1u : 3u);
        QCOMPARE(g2.Count(), yes ? 0u : 1u);
        QCOMPARE(link_->Names(), yes ? (std::vector<std::string>{"ConfigChanged", "GroupsChanged"})
                                     : std::vector<std::string>{});
        for (const auto& m : link_->Messages()) QCOMPARE(m.object, static_cast<const void*>(&Bundle()));

        // What the next start reads.
        const auto again = config_->Reload();
        QVERIFY(again);
        QCOMPARE(again->Units().Devices().size(), yes ? 1u : 2u);
        QVERIFY(again->Units().FindById(a.IDPhDev())->Deleted() == yes);
        QCOMPARE(again->Groups().FindByName("one")->Count(), yes ? 1u : 3u);
        QCOMPARE(again->Groups().FindByName("two")->Count(), yes ? 0u : 1u);
        QVERIFY(again->Groups().FindByName("one")->HasMember(b.Inputs()[0]->IDLogDev()));
    }

    // The question says what removal does to groups and reports. A removal main.mdb does not take
    // is told with its reason and changes nothing: the device stays in the tree and its groups.
    void removalThatCannotBeStored() {
        TUnitV4& a = config_->AddDevice("A", 2, 1, {"a1", "a2"});
        TGroup& g = Bundle().Groups().CreateGroup("one");
        g.AddMember(*a.Inputs()[0]);
        QCOMPARE(g.Store(), 0);
        const std::int32_t id = a.IDPhDev();
        config_->Close();
        WriteProtected protect({config_->Directory() / "main.mdb"});
        const auto readOnly = config_->Reload();
        QVERIFY(readOnly);
        page_->SetConfig(readOnly.get());
        page_->SetAdvancedMode(true);
        devConfig_->Refresh();
        TUnitV4* device = readOnly->Units().FindById(id);
        Select(model_->IndexOf(device));
        link_->Clear();

        ModalAnswers answers;
        QString question, error;
        answers.Expect("DeleteQuestion", [&](QWidget* w) {
            question = static_cast<QMessageBox*>(w)->text();
            static_cast<QMessageBox*>(w)->done(QMessageBox::Yes);
        });
        answers.Expect("DeleteError", [&](QWidget* w) {
            error = static_cast<QMessageBox*>(w)->text();
            QCOMPARE(static_cast<QMessageBox*>(w)->icon(), QMessageBox::Critical);
            static_cast<QMessageBox*>(w)->done(QMessageBox::Ok);
        });
        QTest::mouseClick(Button("DelButton"), Qt::LeftButton);
        QCOMPARE(answers.Seen(), (std::vector<std::string>{"DeleteQuestion", "DeleteError"}));
        QVERIFY2(question.contains("1 group(s)") && question.contains("report"), qPrintable(question));
        QVERIFY2(error.contains("could not be removed") && error.contains("readonly"), qPrintable(error));
        QVERIFY(!device->Deleted());
        QCOMPARE(RowTexts(), QStringList{"A"});
        QCOMPARE(readOnly->Groups().FindByName("one")->Count(), 1u);
        QVERIFY(link_->Names().empty());
        page_->SetConfig(nullptr);
    }

    // Every box of the page is a question to the installed service, over the part of the page
    // that asks, and the service's answer decides. A box built past the service shows instead.
    void questionsGoThroughTheService() {
        Bundle().Params().COMPort.store(0);
        TUnitV4& a = config_->AddDevice("A", 2, 1, {"a1", "a2"});
        page_->SetConfig(&Bundle());
        page_->SetAdvancedMode(true);
        devConfig_->Refresh();
        Select(model_->IndexOf(&a));
        ModalAnswers shown;  // closes a box shown past the service, so that the test ends
        for (const char* name : {"NoPortError", "NoPortError", "DeleteQuestion", "DeleteQuestion"})
            Answer(shown, name, QMessageBox::No);

        QueuedAnswers answers{QMessageBox::Ok, QMessageBox::Ok, QMessageBox::No, QMessageBox::Yes};
        QTest::mouseClick(Button("NewButton"), Qt::LeftButton);
        QTest::mouseClick(Button("GetMeasModbusButton"), Qt::LeftButton);
        QTest::mouseClick(Button("DelButton"), Qt::LeftButton);
        QVERIFY(!a.Deleted());
        QTest::mouseClick(Button("DelButton"), Qt::LeftButton);
        QVERIFY(a.Deleted());
        QCOMPARE(RowTexts(), QStringList{});

        QCOMPARE(shown.Seen(), std::vector<std::string>{});
        QCOMPARE(answers.Names(), (std::vector<std::string>{"NoPortError", "NoPortError", "DeleteQuestion",
                                                            "DeleteQuestion"}));
        const auto& asked = answers.Asked();
        QCOMPARE(asked[0].parent, static_cast<QWidget*>(devConfig_));
        QCOMPARE(asked[1].parent, static_cast<QWidget*>(page_.get()));
        QCOMPARE(asked[2].parent, static_cast<QWidget*>(devConfig_));
        QCOMPARE(asked[0].text, QString("There is no communication port defined!"));
        QCOMPARE(asked[1].text, asked[0].text);
        QVERIFY2(asked[2].text.startsWith("Are you sure that You want to delete this unit?"),
                 qPrintable(asked[2].text));
        QCOMPARE(answers.Unused(), std::size_t{0});
    }

    void portRequests_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<int>("comPort");
        QTest::newRow("install, no port") << "NewButton" << 0;
        QTest::newRow("install") << "NewButton" << 1;
        QTest::newRow("download, no port") << "GetMeasModbusButton" << 0;
        QTest::newRow("download") << "GetMeasModbusButton" << 1;
    }
    // Both requests go to the port control only with a port configured; otherwise an error box.
    void portRequests() {
        QFETCH(QString, button);
        QFETCH(int, comPort);
        Bundle().Params().COMPort.store(comPort);
        TMeasureLog port(Bundle(), *link_);
        page_->SetConfig(&Bundle());
        page_->SetPortControl(&port);
        page_->SetAdvancedMode(true);
        link_->Clear();
        RefusedDownloads refused;

        ModalAnswers answers;
        QString title, text;
        answers.Expect("NoPortError", [&](QWidget* w) {
            auto* box = static_cast<QMessageBox*>(w);
            title = box->windowTitle();
            text = box->text();
            QCOMPARE(box->icon(), QMessageBox::Critical);
            box->done(QMessageBox::Ok);
        });
        QTest::mouseClick(Button(button.toLatin1().constData()), Qt::LeftButton);

        const bool install = button == "NewButton";
        if (comPort == 0) {
            QCOMPARE(answers.Seen(), std::vector<std::string>{"NoPortError"});
            QCOMPARE(title, QString("Error!!"));
            QCOMPARE(text, QString("There is no communication port defined!"));
        } else {
            QVERIFY(answers.Seen().empty());
        }
        const bool asked = comPort != 0;
        // Asked by the user: refused with the reason in the log and told to the user.
        QCOMPARE(refused.Count(), asked && !install ? 1 : 0);
        QCOMPARE(link_->Questions().size(), asked && !install ? 1u : 0u);
        QVERIFY(!port.CommThread().Download().Requested());
        // The installation opens the wizard on its scan page.
        QCOMPARE(link_->Count("Wizard") > 0, asked && install);
        if (asked && install) {
            bool scanPage = false;
            for (const auto& m : link_->Messages())
                scanPage |= m.name == "Wizard" && m.arg == int(TWizardCommand::StartAddDevices) * 1000;
            QVERIFY(scanPage);
        }
    }

    void folderDownload_data() {
        QTest::addColumn<QString>("chosen");
        QTest::newRow("folder") << "/media/stick/data";
        QTest::newRow("cancelled") << "";
    }
    void folderDownload() {
        QFETCH(QString, chosen);
        QStringList searched;
        int asked = 0;
        page_->SetFolderDialog([&](QWidget* parent) {
            ++asked;
            return parent == page_.get() ? chosen : QString("wrong parent");
        });
        page_->SetFolderSearch([&](const QString& folder) { searched << folder; });
        QTest::mouseClick(Button("GetMeasFileButton"), Qt::LeftButton);
        QCOMPARE(asked, 1);
        QCOMPARE(searched, chosen.isEmpty() ? QStringList{} : QStringList{chosen});
    }

    // "Auto" and the start moment: the sink hears every change; outside advanced mode "Auto" is
    // checked again and the pickers go.
    void downloadOptions() {
        struct Options {
            bool autoOn;
            TDateTime start;
        };
        std::vector<Options> told;
        page_->SetDownloadOptionsSink([&](bool autoOn, TDateTime start) { told.push_back({autoOn, start}); });
        auto* autoBox = page_->findChild<QCheckBox*>("chkAutoDownload");
        auto* panel = page_->findChild<QWidget*>("pnlDownlFromDate");
        auto* date = page_->findChild<QDateEdit*>("dtpDownlStartDate");
        auto* time = page_->findChild<QTimeEdit*>("dtpDownlStartTime");
        QVERIFY(autoBox && panel && date && time);
        QCOMPARE(autoBox->text(), QString("Auto"));
        QVERIFY(autoBox->isChecked());
        QVERIFY(!autoBox->isVisibleTo(page_.get()));
        QVERIFY(!panel->isVisibleTo(page_.get()));
        QVERIFY(!page_->findChild<QWidget*>("AdvConfPanel")->isVisibleTo(page_.get()));
        QVERIFY(!page_->findChild<QWidget*>("ButtonPanel")->isVisibleTo(page_.get()));

        page_->SetConfig(&Bundle());
        QCOMPARE(told.size(), 1u);
        QVERIFY(told.back().autoOn);

        page_->SetAdvancedMode(true);
        QVERIFY(autoBox->isVisibleTo(page_.get()));
        QVERIFY(page_->findChild<QWidget*>("AdvConfPanel")->isVisibleTo(page_.get()));
        QVERIFY(page_->findChild<QWidget*>("ButtonPanel")->isVisibleTo(page_.get()));
        QVERIFY(devConfig_->DevSet()->Editor()->Editable());
        autoBox->click();
        QVERIFY(panel->isVisibleTo(page_.get()));
        date->setDate(QDate(2026, 3, 4));
        time->setTime(QTime(5, 6, 7));
        QVERIFY(!told.back().autoOn);
        QCOMPARE(told.back().start, EncodeDateTime(2026, 3, 4, 5, 6, 7));
        QCOMPARE(page_->DownloadStartMoment(), EncodeDateTime(2026, 3, 4, 5, 6, 7));

        page_->SetAdvancedMode(false);
        QVERIFY(autoBox->isChecked());
        QVERIFY(!autoBox->isVisibleTo(page_.get()));
        QVERIFY(!panel->isVisibleTo(page_.get()));
        QVERIFY(!page_->findChild<QWidget*>("AdvConfPanel")->isVisibleTo(page_.get()));
        QVERIFY(!devConfig_->DevSet()->Editor()->Editable());
        QVERIFY(told.back().autoOn);
        QCOMPARE(told.back().start, EncodeDateTime(2026, 3, 4, 5, 6, 7));
    }

    void automaticDownload_data() {
        QTest::addColumn<int>("comPort");
        QTest::addColumn<int>("enabled");  // AutoDownloadFromRS485
        QTest::addColumn<QString>("base");
        QTest::addColumn<int>("period");
        QTest::addColumn<QList<Tick>>("ticks");

        const QList<Tick> hourly{{"05:59:59", false}, {"06:00:00", false}, {"06:00:01", true},
                                 {"06:00:05", false}, {"06:30:00", false}, {"06:59:59", false},
                                 {"07:00:00", true},  {"07:00:06", false}, {"08:00:06", false},
                                 {"09:00:05", true}};
        QTest::newRow("base 06:00, period 01:00") << 1 << 1 << "06:00:00" << 3600 << hourly;
        QTest::newRow("every two hours, never before the base") << 1 << 1 << "06:00:00" << 7200
                                                                << QList<Tick>{{"04:00:00", false},
                                                                               {"06:00:03", true},
                                                                               {"07:00:00", false},
                                                                               {"08:00:00", true},
                                                                               {"22:00:02", true}};
        QTest::newRow("period 00:00")
            << 1 << 1 << "06:00:00" << 0 << QList<Tick>{{"06:00:01", false}, {"07:00:00", false}};
        QTest::newRow("switched off") << 1 << 0 << "06:00:00" << 3600 << QList<Tick>{{"06:00:01", false}};
        QTest::newRow("no port") << 0 << 1 << "06:00:00" << 3600 << QList<Tick>{{"06:00:01", false}};
        QTest::newRow("one start per clock minute")
            << 1 << 1 << "00:00:00" << 2
            << QList<Tick>{{"06:00:01", true}, {"06:00:02", false}, {"06:00:59", false}, {"06:01:00", true}};
        QTest::newRow("the remembered minute 0 skips a start due in minute 00:00")
            << 1 << 1 << "00:00:00" << 3600 << QList<Tick>{{"00:00:03", false}, {"01:00:02", true}};
    }
    // Each tick gets a fresh port control, so every start shows as its own request. The schedule
    // of an unattended PC logs a refusal and asks no one.
    void automaticDownload() {
        QFETCH(int, comPort);
        QFETCH(int, enabled);
        QFETCH(QString, base);
        QFETCH(int, period);
        QFETCH(QList<Tick>, ticks);
        TParams& params = Bundle().Params();
        params.COMPort.store(comPort);
        params.AutoDownloadFromRS485.store(enabled);
        params.AutoDownloadTime.store(period);
        params.AutoDownloadBaseTime.store(QTime::fromString(base, "hh:mm:ss").msecsSinceStartOfDay() / 1000);
        page_->SetConfig(&Bundle());
        QDateTime now;
        page_->SetClock([&] { return now; });

        page_->AutoDownloadTick();  // no port control yet: nothing to ask
        for (const Tick& tick : ticks) {
            TMeasureLog port(Bundle(), *link_);
            page_->SetPortControl(&port);
            link_->Clear();
            RefusedDownloads refused;
            now = QDateTime(QDate(2026, 5, 4), QTime::fromString(tick.time, "hh:mm:ss"));
            page_->AutoDownloadTick();
            QVERIFY2(refused.Count() == (tick.starts ? 1 : 0), qPrintable(tick.time));
            QVERIFY2(link_->Questions().empty(), qPrintable(tick.time));
            page_->SetPortControl(nullptr);
        }
    }

    // The page as the user sees it in advanced mode, a channel selected; saved for the docs.
    void picture() {
        TUnitV4& hall = config_->AddDevice("Hall", 3, 1, {"Temperature", "Humidity", "Dew point"});
        hall.SetSerialNumber(static_cast<std::int32_t>(MakeSerialNumber(0x12, 0xABC)));
        hall.Inputs()[2]->SetUState(1);
        hall.Inputs()[0]->SetRange(-20, 60);
        config_->AddDevice("Cellar", 2, 7, {"Temperature", "Humidity"});
        page_->SetConfig(&Bundle());
        page_->SetAdvancedMode(true);
        devConfig_->Refresh();
        Show();
        tree_->expandAll();
        Select(model_->IndexOf(hall.Inputs()[0]));
        QCOMPARE(devConfig_->DevSet()->ShownChannel(), hall.Inputs()[0]);
        QCoreApplication::processEvents();
        const QString dir = QStringLiteral(QUILLO_SCREENSHOT_DIR);
        QVERIFY(QDir().mkpath(dir));
        QVERIFY(page_->grab().save(dir + "/devices.png"));

        // The device row, and a download from a chosen moment.
        page_->findChild<QCheckBox*>("chkAutoDownload")->setChecked(false);
        Select(model_->IndexOf(&hall));
        QCOMPARE(devConfig_->DevSet()->ShownDevice(), &hall);
        QCoreApplication::processEvents();
        QVERIFY(page_->grab().save(dir + "/devices-device.png"));
    }
};

QTEST_MAIN(DevicesPageTest)
#include "DevicesPageTest.moc"
