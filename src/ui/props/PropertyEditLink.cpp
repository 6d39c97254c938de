/*
 * Builds and runs the in-place editors of the property grid's value cells. createEditor reads the
 * row from TPropModel, and MakeEditor picks a widget by the row's kind and fills it with the row's
 * text. Only after that are the change signals wired, so the kTouched mark and the changed
 * callback report only the user's own changes. setModelData turns a touched editor back into text
 * through EditorText and passes it to TakeEdit, and it also writes multiple choices into the
 * owner's array. editor_ and editIndex_ track the one running edit, which EndEdit closes and which
 * the event filter closes on Enter, Up or Down before passing the key on to the tree.
 */
#include "PropertyEditLink.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCalendarWidget>
#include <QDateEdit>
#include <QDoubleValidator>
#include <QIntValidator>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>
#include <QMouseEvent>
#include <QStandardItemModel>
#include <QStylePainter>
#include <QTimeEdit>
#include <QTreeView>

#include "ui/props/PropModel.h"

namespace quillo {

namespace {

// Shared by the decimal validator and FormatDecimal, so what can be typed and what is stored have
// the same precision.
constexpr int kDecimalPlaces = 5;
// Set on an editor once the user changed something in it: an edit that changed nothing must not
// count as one, even where the editor shows the start value in its own format.
constexpr char kTouched[] = "quilloTouched";

// The kinds whose editor has a free text field, which is where the backtick shortcut in
// eventFilter applies; pkList is left out because its combo is not editable, and so are the
// numeric kinds.
bool IsTextKind(std::uint8_t kind) {
    return kind == pkText || kind == pkPassword || kind == pkCombo || kind == pkFreeCombo ||
           kind == pkValueCombo;
}

// Fixed point with five places, trailing zeros (and a bare point) dropped; empty when the text
// is no number.
QString FormatDecimal(const QString& text) {
    bool ok = false;
    // The C locale makes a point the decimal separator whatever the system locale is, which
    // matches the validators MakeEditor installs.
    const double v = QLocale::c().toDouble(text.trimmed(), &ok);
    if (!ok) return {};
    // For example "2.50000" gives "2.5", "3" gives "3.00000" and then "3", and "abc" fails the
    // parse above and gives an empty string.
    QString s = QString::number(v, 'f', kDecimalPlaces);
    while (s.endsWith(QLatin1Char('0'))) s.chop(1);
    if (s.endsWith(QLatin1Char('.'))) s.chop(1);
    // "-0.000001" rounds to "-0.00000", loses its zeros and point, and would otherwise be stored
    // as "-0".
    if (s == QLatin1String("-0")) s = QStringLiteral("0");
    return s;
}

// A row's text read as a time: in the kind's format, else as hours and minutes (seconds optional).
QTime ReadTime(const QString& text, std::uint8_t kind) {
    // The system locale and the kind's format are tried first, then plain "H:mm:ss" and "H:mm" on
    // the trimmed text, each only while no earlier try succeeded; "7:05" can thus still be read by
    // "H:mm" as 07:05. When all of them fail, an invalid QTime comes back.
    QTime t = QLocale::system().toTime(text, TPropModel::TimeFormat(kind));
    for (const char* format : {"H:mm:ss", "H:mm"})
        if (!t.isValid()) t = QTime::fromString(text.trimmed(), QLatin1String(format));
    return t;
}

// A non-editable combo has no line edit, so nullptr comes back for it, as it does for date and
// time editors.
QLineEdit* TextField(QWidget* editor) {
    if (auto* line = qobject_cast<QLineEdit*>(editor)) return line;
    if (auto* combo = qobject_cast<QComboBox*>(editor)) return combo->lineEdit();
    return nullptr;
}

}  // namespace

// ---- TCheckComboBox ----

TCheckComboBox::TCheckComboBox(QWidget* parent) : QComboBox(parent) {
    setObjectName(QStringLiteral("CheckComboBox"));
    // The model is parented to the box, so it lives and dies with it; SetChoices, IsChecked and
    // SetChecked rely on it being a QStandardItemModel.
    setModel(new QStandardItemModel(this));
    setMaxVisibleItems(kMaxLines);
    // Some styles show every entry of a choice-only box at once; this one must scroll after six.
    setStyleSheet(QStringLiteral("QComboBox { combobox-popup: 0; }"));
    // Installed after the popup's own filter, so that a click toggles a box instead of closing.
    view()->viewport()->installEventFilter(this);
    view()->installEventFilter(this);
    // Every change of a check state, whether by click, key or SetChecked, repaints the closed box
    // and is reported; SetChoices blocks this while it fills.
    connect(static_cast<QStandardItemModel*>(model()), &QStandardItemModel::itemChanged, this, [this] {
        update();
        emit checksChanged();
    });
}

void TCheckComboBox::SetChoices(const std::vector<valDesc>& choices) {
    // Blocks itemChanged during the refill, so loading the start choices neither repaints once per
    // item nor emits checksChanged.
    const QSignalBlocker quiet(model());
    auto* items = static_cast<QStandardItemModel*>(model());
    items->clear();
    for (const valDesc& c : choices) {
        auto* item = new QStandardItem(c.text);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        // A choice starts checked when its value carries the kChoiceSelected bit; any other bits
        // do not matter here.
        item->setCheckState((c.value & kChoiceSelected) ? Qt::Checked : Qt::Unchecked);
        items->appendRow(item);
    }
    // Needed because the blocked itemChanged handler did not repaint.
    update();
}

bool TCheckComboBox::IsChecked(int i) const {
    return model()->index(i, 0).data(Qt::CheckStateRole).toInt() == Qt::Checked;
}

void TCheckComboBox::SetChecked(int i, bool on) {
    model()->setData(model()->index(i, 0), on ? Qt::Checked : Qt::Unchecked, Qt::CheckStateRole);
}

QString TCheckComboBox::Text() const {
    std::vector<valDesc> choices;
    // Rebuilds a choice array whose values hold only the selected bit, taken from each check
    // state, so the text is formatted the same way as from the owner's array.
    for (int i = 0; i < count(); ++i) choices.push_back({IsChecked(i) ? kChoiceSelected : 0, itemText(i)});
    return SelectedChoicesText(choices);
}

void TCheckComboBox::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    QStyleOptionComboBox option;
    initStyleOption(&option);
    // The box shows the joined selection, with no icon, instead of the current item's text.
    option.currentText = Text();
    option.currentIcon = QIcon();
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    painter.drawControl(QStyle::CE_ComboBoxLabel, option);
}

bool TCheckComboBox::eventFilter(QObject* watched, QEvent* event) {
    // Every release on the list is swallowed, even on empty space, so a click never closes the
    // popup; a release on an item toggles that item.
    if (watched == view()->viewport() && event->type() == QEvent::MouseButtonRelease) {
        const QModelIndex index = view()->indexAt(static_cast<QMouseEvent*>(event)->position().toPoint());
        if (index.isValid()) SetChecked(index.row(), !IsChecked(index.row()));
        return true;
    }
    if (watched == view() && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        // Space and Select toggle the current item; all other keys go on to the combo box's own
        // handling.
        if (key == Qt::Key_Space || key == Qt::Key_Select) {
            const QModelIndex index = view()->currentIndex();
            if (index.isValid()) SetChecked(index.row(), !IsChecked(index.row()));
            return true;
        }
    }
    return QComboBox::eventFilter(watched, event);
}

// ---- TPropertyEditLink ----

TPropertyEditLink::TPropertyEditLink(QTreeView* tree, TPropModel* model, std::function<void()> changed)
    : QStyledItemDelegate(tree), tree_(tree), model_(model), changed_(std::move(changed)) {}

QWidget* TPropertyEditLink::MakeEditor(QWidget* parent, std::uint8_t kind, const QString& text,
                                       const TvalDescArray& choices) const {
    // The choice texts are used only by pkCombo and pkList; a null choices handle leaves this list
    // empty.
    QStringList items;
    if (choices)
        for (const valDesc& c : *choices) items << c.text;
    switch (kind) {
        case pkText:
        case pkPassword:
        case pkDecimal:
        case pkInteger: {
            auto* line = new QLineEdit(parent);
            line->setFrame(false);
            if (kind == pkPassword) {
                line->setEchoMode(QLineEdit::Password);
                line->setStyleSheet(QStringLiteral("QLineEdit { lineedit-password-character: 42; }"));
            }
            // The validator allows at most five decimals, with a point as the separator.
            if (kind == pkDecimal) {
                auto* validator = new QDoubleValidator(line);
                validator->setLocale(QLocale::c());
                validator->setNotation(QDoubleValidator::StandardNotation);
                validator->setDecimals(kDecimalPlaces);
                line->setValidator(validator);
            }
            if (kind == pkInteger) {
                auto* validator = new QIntValidator(line);
                validator->setLocale(QLocale::c());
                line->setValidator(validator);
            }
            // A decimal that parses starts in its short form, so "1.20000" shows as "1.2"; text
            // that does not parse is shown unchanged.
            const QString decimal = kind == pkDecimal ? FormatDecimal(text) : QString();
            line->setText(decimal.isEmpty() ? text : decimal);
            line->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
            return line;
        }
        case pkCombo:
        case pkFreeCombo:
        case pkValueCombo:
        case pkList: {
            auto* combo = new QComboBox(parent);
            // Only pkList is choice-only; the other combo kinds accept typed text.
            combo->setEditable(kind != pkList);
            // pkFreeCombo gets no items and pkValueCombo gets only its current text, so only
            // pkCombo and pkList list the choices.
            if (kind == pkCombo || kind == pkList) combo->addItems(items);
            if (kind == pkValueCombo) combo->addItem(text);
            // findText gives -1 when the text is not listed, and an index of -1 shows no item, so
            // a pkList whose text is not among its choices starts blank.
            const int match = combo->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
            combo->setCurrentIndex(match);
            if (combo->isEditable()) {
                // Inline completion would finish a typed path with a listed one.
                combo->setCompleter(nullptr);
                combo->setInsertPolicy(QComboBox::NoInsert);
                // Set after the index, so an editable box shows the row's text even when it
                // matched no item.
                combo->setEditText(text);
            }
            return combo;
        }
        case pkDate: {
            auto* date = new QDateEdit(parent);
            date->setCalendarPopup(true);
            date->setDisplayFormat(TPropModel::DateFormat());
            const QDate d = QLocale::system().toDate(text, TPropModel::DateFormat());
            // Text that does not parse in the date format starts the picker on today's date.
            date->setDate(d.isValid() ? d : QDate::currentDate());
            return date;
        }
        case pkShortTime: {
            // Typed as it stands, out-of-range digits included: a time picker would silently turn
            // 25:99 into another time, where the owner can say what it accepts.
            auto* line = new QLineEdit(parent);
            line->setFrame(false);
            line->setInputMask(QStringLiteral("99:99"));
            const QTime t = ReadTime(text, kind);
            // A time that can be read is shown in the kind's format; any other text is passed to
            // the mask as it stands.
            line->setText(t.isValid() ? t.toString(TPropModel::TimeFormat(kind)) : text);
            line->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
            return line;
        }
        case pkTime: {
            auto* time = new QTimeEdit(parent);
            time->setDisplayFormat(TPropModel::TimeFormat(kind));
            const QTime t = ReadTime(text, kind);
            // Text that cannot be read as a time starts the editor at 00:00.
            time->setTime(t.isValid() ? t : QTime(0, 0));
            return time;
        }
        case pkMultiChoice: {
            auto* check = new TCheckComboBox(parent);
            // The text argument is not used for this kind: the checks come only from the choices'
            // selected bits.
            if (choices) check->SetChoices(*choices);
            return check;
        }
        default:
            // For a kind with no editor widget, createEditor returns nullptr and no edit opens.
            return nullptr;
    }
}

QWidget* TPropertyEditLink::createEditor(QWidget* parent, const QStyleOptionViewItem&,
                                         const QModelIndex& index) const {
    const TPropModel::Row* row = model_->RowAt(index);
    // Group rows, and kinds that HasEditor rejects, open no editor.
    if (!row || !HasEditor(row->kind)) return nullptr;
    QWidget* editor = MakeEditor(parent, row->kind, row->text, row->choices);
    if (!editor) return nullptr;
    editor->setAutoFillBackground(true);
    // Read back by eventFilter, which has only the widget and not the row.
    editor->setProperty("kind", int(row->kind));
    // Told only from here on: filling in the start value is no change.
    auto touched = [this, editor] {
        editor->setProperty(kTouched, true);
        changed_();
    };
    // TCheckComboBox is tested before QComboBox because it is one, and the else keeps it from
    // getting a plain combo signal as well.
    if (auto* line = qobject_cast<QLineEdit*>(editor)) connect(line, &QLineEdit::textChanged, this, touched);
    if (auto* check = qobject_cast<TCheckComboBox*>(editor))
        connect(check, &TCheckComboBox::checksChanged, this, touched);
    else if (auto* combo = qobject_cast<QComboBox*>(editor)) {
        // An editable combo reports typing through editTextChanged, while a choice-only one can
        // change only its index.
        if (combo->isEditable())
            connect(combo, &QComboBox::editTextChanged, this, touched);
        else
            connect(combo, &QComboBox::currentIndexChanged, this, touched);
    }
    // This covers both QDateEdit and QTimeEdit.
    if (auto* dateTime = qobject_cast<QDateTimeEdit*>(editor))
        connect(dateTime, &QDateTimeEdit::dateTimeChanged, this, touched);
    // These members are mutable because createEditor is const; the QPointer clears itself once the
    // view deletes the widget.
    editor_ = editor;
    editIndex_ = index;
    return editor;
}

// The editor starts on the row's text when it is made; a later model update must not overwrite
// what the user is typing.
void TPropertyEditLink::setEditorData(QWidget*, const QModelIndex&) const {}

// TCheckComboBox is tested first, since its currentText is a single item and not the selection.
QString TPropertyEditLink::EditorText(QWidget* editor, std::uint8_t kind) {
    QString text;
    if (auto* check = qobject_cast<TCheckComboBox*>(editor))
        text = check->Text();
    else if (auto* combo = qobject_cast<QComboBox*>(editor))
        text = combo->currentText();
    else if (auto* line = qobject_cast<QLineEdit*>(editor))
        text = line->text();
    else if (auto* dateTime = qobject_cast<QDateTimeEdit*>(editor))
        text = dateTime->text();
    // A decimal that parses is stored in its short form, so "0.50" becomes "0.5"; text that does
    // not parse is kept as it is.
    if (kind == pkDecimal) {
        const QString decimal = FormatDecimal(text);
        if (!decimal.isEmpty()) text = decimal;
    }
    // The text is capped at kMaxTextLength (1024) characters.
    return text.left(kMaxTextLength);
}

void TPropertyEditLink::setModelData(QWidget* editor, QAbstractItemModel*, const QModelIndex& index) const {
    const TPropModel::Row* row = model_->RowAt(index);
    // An untouched editor stores nothing, so closing it leaves the row's text and its modified
    // mark as they were loaded.
    if (!row || !editor->property(kTouched).toBool()) return;
    if (auto* check = qobject_cast<TCheckComboBox*>(editor); check && row->choices) {
        // The owner's own array: it reads the new selection from there.
        std::vector<valDesc>& choices = *row->choices;
        // Only the first min(choices, items) entries are written, and only the selected bit is set
        // or cleared; the other bits of each value stay.
        for (int i = 0; i < int(choices.size()) && i < check->count(); ++i) {
            if (check->IsChecked(i))
                choices[i].value |= kChoiceSelected;
            else
                choices[i].value &= ~kChoiceSelected;
        }
    }
    // The choice array is updated before the text is taken, and TakeEdit's result is not used
    // here.
    model_->TakeEdit(index, EditorText(editor, row->kind));
}

void TPropertyEditLink::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                             const QModelIndex&) const {
    // The editor covers exactly the value cell.
    editor->setGeometry(option.rect);
}

QSize TPropertyEditLink::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    // A caption turns bold once its value is changed: the caption column is measured in bold, so
    // that it still fits then.
    QStyleOptionViewItem measured(option);
    if (index.column() == TPropModel::kCaptionColumn) measured.font.setBold(true);
    QSize size = QStyledItemDelegate::sizeHint(measured, index);
    // The height is fixed at kRowHeight (20) pixels, whatever the font.
    size.setHeight(TPropModel::kRowHeight);
    return size;
}

void TPropertyEditLink::EndEdit(bool takeValue) {
    QWidget* editor = editor_;
    if (!editor) return;
    // Cleared before the signals, so a call that arrives while the view is closing the editor
    // returns at the null check.
    editor_ = nullptr;
    // commitData makes the view call setModelData, which still stores only a touched editor's
    // text.
    if (takeValue) emit commitData(editor);
    // NoHint keeps the view from moving on by itself; eventFilter forwards the key for that.
    emit closeEditor(editor, QAbstractItemDelegate::NoHint);
}

bool TPropertyEditLink::TakesOverKey(QWidget* editor, const QKeyEvent& key) const {
    // Any combination with Shift, Ctrl or Alt is left to the editor.
    if (key.modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier)) return false;
    if (key.key() != Qt::Key_Return && key.key() != Qt::Key_Enter && key.key() != Qt::Key_Up &&
        key.key() != Qt::Key_Down)
        return false;
    // While a list or calendar popup is open, these keys belong to the popup.
    if (auto* combo = qobject_cast<QComboBox*>(editor); combo && combo->view()->isVisible()) return false;
    if (auto* dateTime = qobject_cast<QDateTimeEdit*>(editor);
        dateTime && dateTime->calendarPopup() && dateTime->calendarWidget()->isVisible())
        return false;
    return true;
}

bool TPropertyEditLink::eventFilter(QObject* watched, QEvent* event) {
    auto* editor = qobject_cast<QWidget*>(watched);
    if (editor && event->type() == QEvent::KeyPress) {
        const auto& key = *static_cast<QKeyEvent*>(event);
        const auto kind = std::uint8_t(editor->property("kind").toInt());
        // Units such as °C can be typed on keyboards without the degree sign.
        if (IsTextKind(kind) && key.text() == QLatin1String("`")) {
            if (QLineEdit* line = TextField(editor)) line->insert(QString(QChar(0x00B0)));
            return true;
        }
        if (TakesOverKey(editor, key)) {
            const int code = key.key();
            // The value is taken first; the key then moves on in the tree, whose next row
            // opens its own editor.
            if (editor == editor_) EndEdit(true);
            // Posted rather than sent, so the tree gets the key after the editor has closed; the
            // key is rebuilt without modifiers, which TakesOverKey already required.
            QCoreApplication::postEvent(tree_, new QKeyEvent(QEvent::KeyPress, code, Qt::NoModifier));
            return true;
        }
    }
    // All other events go to the base filter, which handles keys such as Tab and Escape as well as
    // focus loss.
    return QStyledItemDelegate::eventFilter(watched, event);
}

}  // namespace quillo
