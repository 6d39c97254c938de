#pragma once

// The alarm definitions of the configuration, made and changed on the desktop: a list (name and
// what the definition does) with "New…" and "Edit…", each opening a form of one definition. The
// form's rules and the storing are the application's (TalarmDefForm, SaveAlarmDef); a refused
// definition keeps the form open with the reason shown, and nothing is stored. Definitions are
// not deleted here: channels' alarm settings refer to their identifiers.
//
// Threads: GUI thread only; main.mdb and the definition list guard themselves.

#include <QDialog>
#include <QPointer>
#include <cstdint>

#include "app/AlarmDefForm.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTreeWidget;

namespace quillo {

class TMainDBParamsV4;

class TalarmDefEditDlg : public QDialog {
    Q_OBJECT

public:
    TalarmDefEditDlg(TMainDBParamsV4& bundle, const TalarmDefForm& form, QWidget* parent);

    // What the fields hold, as the form's rules read it.
    TalarmDefForm Form() const;
    // Stores the form (the "Save" button): closes on success, else shows why and stays.
    void Save();

    QLineEdit* NameEdit() const { return name_; }
    QCheckBox* NotifyBox() const { return notify_; }
    QLineEdit* ProgramEdit() const { return program_; }
    QPlainTextEdit* ArgumentsEdit() const { return arguments_; }
    QPlainTextEdit* AddressesEdit() const { return addresses_; }
    QLabel* ProblemLabel() const { return problem_; }
    QPushButton* SaveButton() const { return save_; }

signals:
    void saved(std::int32_t id);

private:
    TMainDBParamsV4& bundle_;
    const std::int32_t id_;
    QLineEdit* name_ = nullptr;
    QCheckBox* notify_ = nullptr;
    QLineEdit* program_ = nullptr;
    QPlainTextEdit* arguments_ = nullptr;
    QPlainTextEdit* addresses_ = nullptr;
    QLabel* problem_ = nullptr;
    QPushButton* save_ = nullptr;
};

class TalarmDefsDlg : public QDialog {
    Q_OBJECT

public:
    enum Column { kName, kActions, kColumns };

    TalarmDefsDlg(TMainDBParamsV4& bundle, QWidget* parent);

    // Lists the configuration's definitions again, selecting the one given (0: the first).
    void Reload(std::int32_t select = 0);
    // Opens the form of a new definition / of the selected one.
    void NewDefinition();
    void EditSelected();

    QTreeWidget* List() const { return list_; }
    QPushButton* NewButton() const { return new_; }
    QPushButton* EditButton() const { return edit_; }
    // The open form, or nullptr.
    TalarmDefEditDlg* Editor() const { return editor_; }

signals:
    // A definition was stored (the configuration's list holds it).
    void definitionsChanged();

private:
    void OpenEditor(const TalarmDefForm& form);

    TMainDBParamsV4& bundle_;
    QTreeWidget* list_ = nullptr;
    QPushButton* new_ = nullptr;
    QPushButton* edit_ = nullptr;
    QPointer<TalarmDefEditDlg> editor_;
};

}  // namespace quillo
