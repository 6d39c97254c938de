// The property grid: the cells it shows, the editor of every kind with what it accepts and what
// it gives back, editing by keyboard alone, the editable flag, and the modified state.

#include <QApplication>
#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QHeaderView>
#include <QLineEdit>
#include <QTimeEdit>
#include <QTreeView>
#include <QtTest>
#include <functional>
#include <memory>
#include <vector>

#include "ui/props/PropEditFr.h"
#include "ui/props/PropertyEditLink.h"

using namespace quillo;

namespace {

// The rows of the fixture: group, property.
struct At {
    int g, p;
};
constexpr At kReadOnly{0, 0}, kText{0, 1}, kPassword{0, 2}, kCombo{0, 3}, kList{0, 4}, kFree{0, 5},
    kOwn{0, 6}, kUnknown{0, 7}, kDecimal{1, 0}, kInteger{1, 1}, kDate{2, 0}, kTime{2, 1}, kShortTime{2, 2},
    kChoices{2, 3};

TvalDescArray Choices(const QStringList& texts, std::uint32_t selected = 0) {
    auto choices = std::make_shared<std::vector<valDesc>>();
    for (int i = 0; i < texts.size(); ++i)
        choices->push_back({i | ((selected >> i) & 1u ? kChoiceSelected : 0), texts[i]});
    return choices;
}

TpropTreeEl El(std::uint8_t kind, const char* caption, const char* value, TvalDescArray choices = nullptr) {
    return {kind, QString::fromUtf8(value), caption, caption, std::move(choices)};
}

}  // namespace

class PropEditFrTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TpropEditFr> frame_;
    QTreeView* tree_ = nullptr;
    std::vector<bool> calls_;  // what the change callback was told

    QAbstractItemModel* Model() const { return tree_->model(); }
    QModelIndex Index(At at, int column = 1) const {
        return Model()->index(at.p, column, Model()->index(at.g, 0));
    }
    QString Cell(At at, int column = 1) const { return Index(at, column).data().toString(); }
    bool Bold(At at) const { return Index(at, 0).data(Qt::FontRole).value<QFont>().bold(); }
    const TpropTreeEl& Level(At at) { return frame_->Levels()[at.g].props[at.p]; }
    QWidget* Editor(At at) const { return tree_->indexWidget(Index(at)); }
    // Editors live on the tree's viewport.
    int OpenEditors() const {
        int n = 0;
        for (QWidget* w : tree_->viewport()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            if (w->isVisible()) ++n;
        return n;
    }

    void Fill() {
        TarrayRootLevel& levels = frame_->Levels();
        levels.push_back({"Texts",
                          {El(0, "Read only", "fixed"), El(1, "Name", "abc"), El(2, "Password", "secret12"),
                           El(3, "Combo", "beta", Choices({"alpha", "beta"})),
                           El(4, "List", "yes", Choices({"no", "yes"})), El(7, "Free", "x"),
                           El(8, "Own", "own value"), El(13, "Unknown kind", "13")}});
        levels.push_back({"Numbers", {El(5, "Decimal", "12.50000"), El(6, "Integer", "42")}});
        levels.push_back(
            {"Times",
             {El(9, "Date", "2001-01-01"), El(10, "Time", "13:45:10"), El(11, "Short time", "07:05"),
              El(12, "Options", "one", Choices({"one", "two, three", "say \"hi\""}, 0b001))}});
        frame_->Load();
    }
    void Show() {
        frame_->resize(420, 460);
        frame_->show();
        QApplication::setActiveWindow(frame_.get());
        QVERIFY(QTest::qWaitForWindowActive(frame_.get()));
    }
    // Selects the row as a click would; its editor opens once the selection change is over.
    QWidget* Open(At at) {
        tree_->setCurrentIndex(Index(at, 0));
        if (!QTest::qWaitFor([&] { return Editor(at) != nullptr; }, 2000)) return nullptr;
        return Editor(at);
    }
    // Lets every posted and queued event run.
    static void Settle() {
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    }

private slots:
    void init() {
        frame_ = std::make_unique<TpropEditFr>();
        tree_ = frame_->Tree();
        calls_.clear();
        frame_->SetChangeCallback([this](bool changed) { calls_.push_back(changed); });
        Fill();
    }
    void cleanup() { frame_.reset(); }

    void cellsAndLook() {
        QCOMPARE(frame_->objectName(), QString("propEditFr"));
        QCOMPARE(tree_->objectName(), QString("VST"));
        QCOMPARE(Model()->headerData(0, Qt::Horizontal).toString(), QString("Properties"));
        QCOMPARE(Model()->headerData(1, Qt::Horizontal).toString(), QString("Value"));
        QCOMPARE(calls_, std::vector<bool>{false});
        QVERIFY(!frame_->Modified());
        QVERIFY(!frame_->Editable());
        QCOMPARE(tree_->indentation(), 19);
        QCOMPARE(tree_->header()->minimumSectionSize(), 50);
        tree_->header()->resizeSection(0, 20);
        QCOMPARE(tree_->header()->sectionSize(0), 150);
        Show();

        QCOMPARE(Model()->rowCount(), 3);
        for (int g = 0; g < 3; ++g) {
            QVERIFY(tree_->isExpanded(Model()->index(g, 0)));
            QCOMPARE(Model()->index(g, 1).data().toString(), QString());  // groups have no value
        }
        QCOMPARE(Model()->index(2, 0).data().toString(), QString("Times"));
        QCOMPARE(Cell(kText, 0), QString("Name"));
        QCOMPARE(tree_->visualRect(Index(kText)).height(), 20);
        QCOMPARE(Cell(kText), QString("abc"));
        QCOMPARE(Cell(kPassword), QString("****"));
        QCOMPARE(Cell(kDecimal), QString("12.50000"));
        // A date row shows today's date, whatever its value text says.
        QCOMPARE(QLocale::system().toDate(Cell(kDate), QLocale::system().dateFormat(QLocale::ShortFormat)),
                 QDate::currentDate());
        QCOMPARE(Level(kDate).value, QString("2001-01-01"));

        const QImage group =
            Model()->index(0, 0).data(Qt::DecorationRole).value<QIcon>().pixmap(16).toImage();
        const QImage readOnly =
            Index(kReadOnly, 0).data(Qt::DecorationRole).value<QIcon>().pixmap(16).toImage();
        const QImage withEditor =
            Index(kText, 0).data(Qt::DecorationRole).value<QIcon>().pixmap(16).toImage();
        QVERIFY(!group.isNull() && group != readOnly && readOnly != withEditor && group != withEditor);
        QCOMPARE(Index(kUnknown, 0).data(Qt::DecorationRole).value<QIcon>().pixmap(16).toImage(), readOnly);

        const QString hint =
            "To edit this value, you must change mode\nby clicking on \"Show advanced options\".";
        const QColor green(0, 128, 0);
        for (bool editable : {false, true}) {
            frame_->SetAdvancedMode(editable);
            for (int g = 0; g < Model()->rowCount(); ++g)
                for (int p = 0; p < Model()->rowCount(Model()->index(g, 0)); ++p) {
                    const At at{g, p};
                    const bool hasEditor = Level(at).kind >= 1 && Level(at).kind <= 12;
                    const QString where = QString("%1 editable=%2").arg(Cell(at, 0)).arg(editable);
                    QVERIFY2(Index(at).data(Qt::FontRole).value<QFont>().underline() == hasEditor,
                             qPrintable(where));
                    QVERIFY2(!Index(at, 0).data(Qt::FontRole).value<QFont>().underline(), qPrintable(where));
                    const QVariant colour = Index(at).data(Qt::ForegroundRole);
                    QVERIFY2(colour.isValid() == (hasEditor && editable), qPrintable(where));
                    if (colour.isValid()) QCOMPARE(colour.value<QColor>(), green);
                    for (int column : {0, 1})
                        QCOMPARE(Index(at, column).data(Qt::ToolTipRole).toString(),
                                 hasEditor && !editable ? hint : QString());
                    QCOMPARE(bool(Index(at).flags() & Qt::ItemIsEditable), hasEditor && editable);
                    QVERIFY(!(Index(at, 0).flags() & Qt::ItemIsEditable));
                }
        }
    }

    // The editable flag off: selecting or clicking opens nothing.
    void readOnlyOpensNoEditor() {
        Show();
        for (At at : {kText, kDecimal, kChoices}) {
            tree_->setCurrentIndex(Index(at, 0));
            Settle();
            QTest::mouseClick(tree_->viewport(), Qt::LeftButton, {}, tree_->visualRect(Index(at)).center());
            Settle();
            QVERIFY(!Editor(at));
            QCOMPARE(OpenEditors(), 0);
        }
        // Read-only kinds stay closed with the flag on too.
        frame_->SetAdvancedMode(true);
        for (At at : {kReadOnly, kUnknown}) {
            tree_->setCurrentIndex(Index(at, 0));
            Settle();
            QVERIFY(!Editor(at));
        }
        QVERIFY(Open(kText));
    }

    // Every kind: the editor it opens, its start value, what typing gives, and what ends up in
    // the row and in the levels.
    void editorsOfEveryKind() {
        Show();
        frame_->SetAdvancedMode(true);
        const auto type = [](const char* keys) {
            return [keys](QWidget* editor) {
                QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
                QTest::keyClicks(editor, QString::fromUtf8(keys));
            };
        };
        const QDate leapDay(2024, 2, 29);
        const struct Case {
            const char* what;
            At at;
            const char* editorClass;
            QString start;  // the editor's text when it opens
            std::function<void(QWidget*)> act;
            QString cell;   // the row afterwards
            QString level;  // the value text afterwards
        } cases[] = {
            {"text, ` typed", kText, "QLineEdit", "abc", type("2`C"), "2°C", "2°C"},
            {"password", kPassword, "QLineEdit", "secret12", type("p`w"), "****", "p°w"},
            {"combo takes a free text", kCombo, "QComboBox", "beta", type("gam`ma"), "gam°ma", "gam°ma"},
            {"combo takes a choice", kCombo, "QComboBox", "beta",
             [](QWidget* e) { static_cast<QComboBox*>(e)->setCurrentIndex(0); }, "alpha", "alpha"},
            {"list: a letter picks", kList, "QComboBox", "yes",
             [](QWidget* e) { QTest::keyClick(e, Qt::Key_N); }, "no", "no"},
            {"free combo", kFree, "QComboBox", "x", type("free`"), "free°", "free°"},
            {"own value combo", kOwn, "QComboBox", "own value", type("other"), "other", "other"},
            {"decimal: five places", kDecimal, "QLineEdit", "12.5", type("3.1415926"), "3.14159", "3.14159"},
            {"decimal: letters refused", kDecimal, "QLineEdit", "12.5", type("-1x.2y0"), "-1.2", "-1.2"},
            {"decimal: ` refused", kDecimal, "QLineEdit", "12.5", type("4`"), "4", "4"},
            {"integer: letters and points refused", kInteger, "QLineEdit", "42", type("12a.3"), "123", "123"},
            {"integer: negative", kInteger, "QLineEdit", "42", type("-7"), "-7", "-7"},
            {"date", kDate, "QDateEdit", QLocale::system().toString(QDate::currentDate(), "d MMM yyyy"),
             [&](QWidget* e) { static_cast<QDateEdit*>(e)->setDate(leapDay); }, "29 Feb 2024", "29 Feb 2024"},
            {"time, system format", kTime, "QTimeEdit", "13:45:10",
             [](QWidget* e) { static_cast<QTimeEdit*>(e)->setTime(QTime(8, 9, 10)); }, "08:09:10",
             "08:09:10"},
            {"time hh:mm", kShortTime, "QLineEdit", "07:05", type("2359"), "23:59", "23:59"},
            // The owner says what it accepts; the field does not silently make another time of it.
            {"time hh:mm out of range", kShortTime, "QLineEdit", "07:05", type("25:99"), "25:99", "25:99"},
            {"time hh:mm: letters refused", kShortTime, "QLineEdit", "07:05", type("1a2:3b0"), "12:30",
             "12:30"},
            {"multiple choice", kChoices, "quillo::TCheckComboBox", "one",
             [](QWidget* e) {
                 auto* check = static_cast<TCheckComboBox*>(e);
                 check->SetChecked(0, false);
                 check->SetChecked(1, true);
                 check->SetChecked(2, true);
             },
             "\"two, three\",\"say \"\"hi\"\"\"", "\"two, three\",\"say \"\"hi\"\"\""},
        };
        for (const Case& c : cases) {
            init();
            Show();
            frame_->SetAdvancedMode(true);
            QWidget* editor = Open(c.at);
            QVERIFY2(editor, c.what);
            QCOMPARE(editor->metaObject()->className(), c.editorClass);
            QCOMPARE(TPropertyEditLink::EditorText(editor, Level(c.at).kind), c.start);
            QVERIFY2(!frame_->Modified(), c.what);
            c.act(editor);
            QVERIFY2(frame_->Modified(), c.what);  // already while typing
            QCOMPARE(calls_.back(), true);
            QTest::keyClick(editor, Qt::Key_Return);
            QVERIFY2(QTest::qWaitFor([&] { return !Editor(c.at); }, 2000), c.what);
            QCOMPARE(Cell(c.at), c.cell);
            QCOMPARE(Level(c.at).value, c.level);
            QVERIFY2(Bold(c.at), c.what);
        }
        // The multiple choice's selection went into the owner's own array.
        const std::vector<valDesc>& choices = *Level(kChoices).choices;
        QCOMPARE(choices[0].value, 0);
        QCOMPARE(choices[1].value, 1 | kChoiceSelected);
        QCOMPARE(choices[2].value, 2 | kChoiceSelected);
    }

    // A changed row's caption turns bold; the caption column is wide enough for the bold text, so
    // the caption is not cut.
    void boldCaptionIsNotCut() {
        const QString caption = "Time between automatic downloads of every logger [hh:mm]";
        frame_->Levels()[kText.g].props[kText.p].caption = caption;
        frame_->Load();
        Show();
        frame_->SetAdvancedMode(true);
        QWidget* editor = Open(kText);
        QVERIFY(editor);
        QTest::keyClicks(editor, "x");
        QTest::keyClick(editor, Qt::Key_Return);
        QTRY_VERIFY(Bold(kText));
        QFont bold = tree_->font();
        bold.setBold(true);
        const int needed = tree_->style()->pixelMetric(QStyle::PM_SmallIconSize) +
                           QFontMetrics(bold).horizontalAdvance(caption);
        const int cell = tree_->visualRect(Index(kText, 0)).width();
        QVERIFY2(cell >= needed, qPrintable(QString("%1 < %2").arg(cell).arg(needed)));
    }

    void passwordEditorShowsStars() {
        Show();
        frame_->SetAdvancedMode(true);
        auto* editor = qobject_cast<QLineEdit*>(Open(kPassword));
        QVERIFY(editor);
        QCOMPARE(editor->displayText(), QString(8, QLatin1Char('*')));
    }

    // Opening and closing an editor without a change leaves the row and modified alone, also
    // where the editor shows the value in its own format or cannot show it at all.
    void unchangedEditChangesNothing() {
        frame_->Levels()[0].props[4].value = "maybe";  // no such choice
        frame_->Levels()[2].props[1].value = "not a time";
        frame_->Load();
        calls_.clear();
        Show();
        frame_->SetAdvancedMode(true);
        for (At at : {kText, kList, kDecimal, kInteger, kDate, kTime, kChoices}) {
            const QString before = Cell(at);
            QWidget* editor = Open(at);
            QVERIFY(editor);
            QTest::keyClick(editor, Qt::Key_Return);
            QVERIFY(QTest::qWaitFor([&] { return !Editor(at); }, 2000));
            Settle();  // the key goes on to the tree, which moves to the next row
            QCOMPARE(Cell(at), before);
            QVERIFY(!Bold(at));
        }
        QVERIFY(!frame_->Modified());
        QVERIFY(calls_.empty());
        QCOMPARE(Level(kList).value, QString("maybe"));
        QCOMPARE(Level(kTime).value, QString("not a time"));
    }

    // Keyboard only: Down ends the edit with its value and opens the next row's editor, Up the
    // previous one's; Enter takes the value and goes on to the next row as Down does. Held
    // modifiers and an open list leave the keys to the editor.
    void keyboardOnly() {
        Show();
        frame_->SetAdvancedMode(true);
        tree_->setFocus();
        tree_->setCurrentIndex(Model()->index(0, 0));
        QTest::keyClick(tree_, Qt::Key_Down);  // to the read-only row: nothing opens
        Settle();
        QVERIFY(!Editor(kReadOnly));
        QTest::keyClick(tree_, Qt::Key_Down);
        QVERIFY(QTest::qWaitFor([&] { return Editor(kText) != nullptr; }, 2000));
        QWidget* editor = Editor(kText);
        QVERIFY(editor->hasFocus());
        QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(editor, "first");
        QTest::keyClick(editor, Qt::Key_Down, Qt::ShiftModifier);  // kept by the editor
        Settle();
        QCOMPARE(Editor(kText), editor);
        QTest::keyClick(editor, Qt::Key_Down);
        QVERIFY(QTest::qWaitFor([&] { return Editor(kPassword) != nullptr; }, 2000));
        QCOMPARE(QApplication::focusWidget(), Editor(kPassword));  // typed keys go there
        QVERIFY(!Editor(kText));
        QCOMPARE(Cell(kText), QString("first"));
        QTest::keyClicks(Editor(kPassword), "2");
        QTest::keyClick(Editor(kPassword), Qt::Key_Up);
        QVERIFY(QTest::qWaitFor([&] { return Editor(kText) != nullptr; }, 2000));
        QCOMPARE(Level(kPassword).value, QString("2"));  // the text opens selected: typing replaces it
        QTest::keyClick(Editor(kText), Qt::Key_Down);
        QVERIFY(QTest::qWaitFor([&] { return Editor(kPassword) != nullptr; }, 2000));
        QTest::keyClick(Editor(kPassword), Qt::Key_Down);
        QVERIFY(QTest::qWaitFor([&] { return Editor(kCombo) != nullptr; }, 2000));
        QCOMPARE(QApplication::focusWidget(), Editor(kCombo));  // typed keys go there

        auto* combo = qobject_cast<QComboBox*>(Editor(kCombo));
        combo->showPopup();
        QVERIFY(QTest::qWaitFor([&] { return combo->view()->isVisible(); }, 2000));
        QTest::keyClick(combo, Qt::Key_Down);  // the list's own move
        Settle();
        QCOMPARE(Editor(kCombo), combo);
        combo->hidePopup();
        QTest::keyClick(combo, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(combo, "enter`ed");
        QTest::keyClick(combo, Qt::Key_Return);
        QTRY_VERIFY(Editor(kList) != nullptr);
        QVERIFY(!Editor(kCombo));
        QCOMPARE(Cell(kCombo), QString("enter°ed"));
        QCOMPARE(tree_->currentIndex().row(), kList.p);
        QCOMPARE(QApplication::focusWidget(), Editor(kList));  // typed keys go there
        QVERIFY(frame_->Modified());
        QVERIFY(Bold(kText) && Bold(kPassword) && Bold(kCombo) && !Bold(kList));

        // Rows without an editor are passed by keys to the tree: a read-only row, the next group's
        // title, and on to the next property with an editor.
        QWidget* own = Open(kOwn);
        QVERIFY(own);
        QTest::keyClick(own, Qt::Key_Down);
        Settle();
        QCOMPARE(tree_->currentIndex().row(), kUnknown.p);
        QVERIFY(!Editor(kUnknown));
        QVERIFY(tree_->hasFocus());
        QTest::keyClick(tree_, Qt::Key_Down);
        Settle();
        QTest::keyClick(tree_, Qt::Key_Down);
        QVERIFY(QTest::qWaitFor([&] { return Editor(kDecimal) != nullptr; }, 2000));
        QCOMPARE(QApplication::focusWidget(), Editor(kDecimal));  // typed keys go there
    }

    // Typed letters find a row by its caption, the text growing while the keys follow each other;
    // the row found opens no editor (the next letter would go into it), F2 opens it.
    void incrementalSearch() {
        Show();
        frame_->SetAdvancedMode(true);
        tree_->setFocus();
        tree_->setCurrentIndex(Model()->index(0, 0));
        QTest::keyClicks(tree_, "op");  // "o" alone finds "Own"
        Settle();
        QCOMPARE(tree_->currentIndex().siblingAtColumn(0), Index(kChoices, 0));
        QCOMPARE(OpenEditors(), 0);
        QTest::keyClick(tree_, Qt::Key_F2);
        QVERIFY(QTest::qWaitFor([&] { return Editor(kChoices) != nullptr; }, 2000));
    }

    // Switching the flag off in the middle of an edit drops what was typed.
    void switchingOffDropsTheEdit() {
        Show();
        frame_->SetAdvancedMode(true);
        QWidget* editor = Open(kText);
        QVERIFY(editor);
        QTest::keyClicks(editor, "zzz");
        frame_->SetAdvancedMode(false);
        QVERIFY(QTest::qWaitFor([&] { return !Editor(kText); }, 2000));
        QCOMPARE(Cell(kText), QString("abc"));
        QCOMPARE(Level(kText).value, QString("abc"));
        QVERIFY(!Bold(kText));
        QVERIFY(!frame_->Editable());
    }

    // CloseEdit takes the running edit's value and clears modified; Load removes the bold face.
    void closeEditAndReload() {
        Show();
        frame_->SetAdvancedMode(true);
        QWidget* editor = Open(kInteger);
        QVERIFY(editor);
        QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(editor, "77");
        frame_->CloseEdit();
        QVERIFY(QTest::qWaitFor([&] { return !Editor(kInteger); }, 2000));
        QCOMPARE(Level(kInteger).value, QString("77"));
        QVERIFY(Bold(kInteger));
        QVERIFY(!frame_->Modified());
        calls_.clear();
        frame_->Load();
        QCOMPARE(calls_, std::vector<bool>{false});
        QVERIFY(!Bold(kInteger));
        QCOMPARE(Cell(kInteger), QString("77"));
        frame_->Clear();
        QCOMPARE(Model()->rowCount(), 0);
        QVERIFY(frame_->Levels().empty());
    }

    // The multiple-choice list shows every choice up to six, then scrolls; a click toggles a box
    // and leaves the list open.
    void multipleChoiceLines() {
        const struct { int choices, lines; } cases[] = {{3, 3}, {9, 6}};
        for (const auto& c : cases) {
            init();
            QStringList texts;
            for (int i = 0; i < c.choices; ++i) texts << QString("choice %1").arg(i);
            frame_->Levels()[2].props[3].choices = Choices(texts);
            frame_->Load();
            Show();
            frame_->SetAdvancedMode(true);
            auto* check = qobject_cast<TCheckComboBox*>(Open(kChoices));
            QVERIFY(check);
            check->showPopup();
            QAbstractItemView* list = check->view();
            QVERIFY(QTest::qWaitFor([&] { return list->isVisible(); }, 2000));
            const int row = list->sizeHintForRow(0);
            QVERIFY(row > 0);
            QCOMPARE(list->viewport()->height() / row, c.lines);
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                              list->visualRect(list->model()->index(1, 0)).center());
            QVERIFY(list->isVisible());
            QVERIFY(check->IsChecked(1));
            QCOMPARE(check->Text(), QString("choice 1"));
            QVERIFY(frame_->Modified());
            check->hidePopup();
        }
    }

    // A picture of the grid with every kind, the multiple-choice editor open.
    void screenshot() {
        Show();
        frame_->SetAdvancedMode(true);
        QWidget* editor = Open(kText);
        QVERIFY(editor);
        QTest::keyClicks(editor, " value");
        QTest::keyClick(editor, Qt::Key_Down);
        QVERIFY(QTest::qWaitFor([&] { return Editor(kPassword) != nullptr; }, 2000));
        QVERIFY(Open(kShortTime));
        QVERIFY(QDir().mkpath(QUILLO_SCREENSHOT_DIR));
        QVERIFY(frame_->grab().save(QUILLO_SCREENSHOT_DIR "/property-editor.png"));
    }
};

QTEST_MAIN(PropEditFrTest)
#include "PropEditFrTest.moc"
