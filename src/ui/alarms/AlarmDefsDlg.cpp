/*
 * Two dialogs for alarm definitions: a list of the stored definitions with a summary of their
 * actions, and an editor for one definition. The list reloads the definitions from the database
 * when it is built. New and Edit open at most one editor at a time; it is window-modal and deleted
 * when it closes. The editor's Save hands the form to SaveAlarmDef. A refused save shows the
 * returned problem and keeps the editor open. A successful save emits saved with the id, and the
 * list then reloads, selects that definition and emits definitionsChanged.
 */
#include "AlarmDefsDlg.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextDocument>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "model/Bundle.h"
#include "ui/common/QtTr.h"

namespace quillo {

namespace {

// The text exactly as typed: plain text would turn no-break spaces into spaces.
std::string TypedText(const QPlainTextEdit& edit) {
    QString text = edit.document()->toRawText();
    // Raw text separates blocks with U+2029 (and soft breaks with U+2028); both become '\n' so
    // that each line is one entry.
    text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    text.replace(QChar::LineSeparator, QLatin1Char('\n'));
    return text.toStdString();
}

QPlainTextEdit* LinesEdit(QWidget* parent, const char* objectName, const std::string& text) {
    auto* edit = new QPlainTextEdit(parent);
    edit->setObjectName(QLatin1String(objectName));
    // Without wrapping, a long argument stays on one visual line, which keeps lines and arguments
    // matched.
    edit->setLineWrapMode(QPlainTextEdit::NoWrap);
    // Tab moves the focus instead of typing a tab character into an argument.
    edit->setTabChangesFocus(true);
    edit->setPlainText(QString::fromStdString(text));
    return edit;
}

}  // namespace

TalarmDefEditDlg::TalarmDefEditDlg(TMainDBParamsV4& bundle, const TalarmDefForm& form, QWidget* parent)
    : QDialog(parent), bundle_(bundle), id_(form.id) {
    setObjectName(QStringLiteral("AlarmDefEditDlg"));
    setWindowTitle(QTr("Alarm definition"));
    name_ = new QLineEdit(QString::fromStdString(form.name), this);
    name_->setObjectName(QStringLiteral("NameEdit"));
    notify_ = new QCheckBox(QTr("Desktop notification"), this);
    notify_->setObjectName(QStringLiteral("NotifyBox"));
    notify_->setChecked(form.notify);
    program_ = new QLineEdit(QString::fromStdString(form.program), this);
    program_->setObjectName(QStringLiteral("ProgramEdit"));
    arguments_ = LinesEdit(this, "ArgumentsEdit", form.arguments);
    addresses_ = LinesEdit(this, "AddressesEdit", form.addresses);
    auto* note = new QLabel(QTr("Every alarm is also written to the event log. The command is run as given, "
                                "without a shell: one argument per line, spaces and quotes kept."),
                            this);
    note->setWordWrap(true);
    problem_ = new QLabel(this);
    problem_->setObjectName(QStringLiteral("ProblemLabel"));
    problem_->setWordWrap(true);
    problem_->setStyleSheet(QStringLiteral("color: #b00000;"));
    // The problem label stays hidden until a save is refused.
    problem_->hide();

    auto* fields = new QFormLayout;
    fields->addRow(QTr("Name:"), name_);
    fields->addRow(QString(), notify_);
    fields->addRow(QTr("Program:"), program_);
    fields->addRow(QTr("Arguments (one per line):"), arguments_);
    fields->addRow(QTr("E-mail addresses (one per line):"), addresses_);

    auto* buttons = new QDialogButtonBox(this);
    save_ = buttons->addButton(QTr("Save"), QDialogButtonBox::AcceptRole);
    save_->setObjectName(QStringLiteral("SaveButton"));
    buttons->addButton(QTr("Cancel"), QDialogButtonBox::RejectRole)
        ->setObjectName(QStringLiteral("CancelButton"));
    // Accept goes to Save rather than to accept(), so a refused save leaves the dialog open with
    // the user's input.
    connect(buttons, &QDialogButtonBox::accepted, this, &TalarmDefEditDlg::Save);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(fields);
    layout->addWidget(note);
    layout->addWidget(problem_);
    layout->addWidget(buttons);
    resize(560, 460);
}

TalarmDefForm TalarmDefEditDlg::Form() const {
    TalarmDefForm form;
    form.id = id_;
    form.name = name_->text().toStdString();
    form.notify = notify_->isChecked();
    form.program = program_->text().toStdString();
    form.arguments = TypedText(*arguments_);
    form.addresses = TypedText(*addresses_);
    return form;
}

void TalarmDefEditDlg::Save() {
    std::int32_t id = 0;
    // An empty text means the definition was saved and id now holds it; any other text is the
    // reason it was refused.
    const std::string problem = SaveAlarmDef(Form(), bundle_.Database(), bundle_.AlarmDefs(), &id);
    if (!problem.empty()) {
        problem_->setText(QString::fromStdString(problem));
        problem_->show();
        return;
    }
    problem_->hide();
    // saved is emitted before accept, so the list reloads while the editor still exists.
    emit saved(id);
    accept();
}

TalarmDefsDlg::TalarmDefsDlg(TMainDBParamsV4& bundle, QWidget* parent) : QDialog(parent), bundle_(bundle) {
    setObjectName(QStringLiteral("AlarmDefsDlg"));
    setWindowTitle(QTr("Alarm definitions"));
    list_ = new QTreeWidget(this);
    list_->setObjectName(QStringLiteral("AlarmDefsList"));
    list_->setColumnCount(kColumns);
    list_->setHeaderLabels({QTr("Name"), QTr("Actions")});
    list_->setRootIsDecorated(false);
    list_->setUniformRowHeights(true);
    list_->setAllColumnsShowFocus(true);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->header()->setStretchLastSection(true);
    connect(list_, &QTreeWidget::itemDoubleClicked, this, &TalarmDefsDlg::EditSelected);
    // Edit is enabled only while a row is current.
    connect(list_, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* item) { edit_->setEnabled(item != nullptr); });

    new_ = new QPushButton(QTr("New…"), this);
    new_->setObjectName(QStringLiteral("NewButton"));
    edit_ = new QPushButton(QTr("Edit…"), this);
    edit_->setObjectName(QStringLiteral("EditButton"));
    edit_->setEnabled(false);
    auto* close = new QPushButton(QTr("Close"), this);
    connect(new_, &QPushButton::clicked, this, &TalarmDefsDlg::NewDefinition);
    connect(edit_, &QPushButton::clicked, this, &TalarmDefsDlg::EditSelected);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(new_);
    buttons->addWidget(edit_);
    buttons->addStretch(1);
    buttons->addWidget(close);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(list_, 1);
    layout->addLayout(buttons);
    resize(620, 320);
    // Made meanwhile with the command line, say: listed, and edited as stored.
    ReloadAlarmDefs(bundle_.Database(), bundle_.AlarmDefs());
    Reload();
}

void TalarmDefsDlg::Reload(std::int32_t select) {
    list_->clear();
    QTreeWidgetItem* current = nullptr;
    for (const TalarmDef& def : bundle_.AlarmDefs().Items()) {
        auto* item = new QTreeWidgetItem(
            list_, {QString::fromStdString(def.Name), QString::fromStdString(AlarmActionsSummary(def))});
        // The definition's ID is kept in the name column's user data; EditSelected reads it back
        // from there.
        item->setData(kName, Qt::UserRole, def.ID);
        // The first row becomes current unless a later row's ID equals select. With select 7 the
        // row of ID 7 wins; with no match the first row stays current; with no definitions nothing
        // is current and Edit is disabled.
        if (!current || def.ID == select) current = item;
    }
    list_->resizeColumnToContents(kName);
    list_->setCurrentItem(current);
    edit_->setEnabled(current != nullptr);
}

void TalarmDefsDlg::NewDefinition() {
    OpenEditor({});
}

void TalarmDefsDlg::EditSelected() {
    const QTreeWidgetItem* item = list_->currentItem();
    if (!item) return;
    // The definition is looked up again in the store, and one that is no longer there opens no
    // editor.
    const std::optional<TalarmDef> def = bundle_.AlarmDefs().Find(item->data(kName, Qt::UserRole).toInt());
    if (def) OpenEditor(TalarmDefForm::From(*def));
}

void TalarmDefsDlg::OpenEditor(const TalarmDefForm& form) {
    // An editor that is already open is raised instead of a second one being opened.
    if (editor_) {
        editor_->raise();
        return;
    }
    editor_ = new TalarmDefEditDlg(bundle_, form, this);
    // The editor is deleted as soon as it closes.
    editor_->setAttribute(Qt::WA_DeleteOnClose);
    connect(editor_, &TalarmDefEditDlg::saved, this, [this](std::int32_t id) {
        // Selects the definition that was just saved, whether it is new or edited.
        Reload(id);
        emit definitionsChanged();
    });
    // open() shows the editor window-modal and returns at once, unlike exec().
    editor_->open();
}

}  // namespace quillo
