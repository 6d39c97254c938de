#pragma once

// The "Settings" page: the serial port and its timing, the flash-drive behaviour, the automatic
// download over RS-485 and the export options, shown in the property grid, and the central
// archive's server and site name below it; on "Apply", stored into the parameters and their table.
// Read-only until advanced mode is on.
//
// Threads: GUI thread only. The parameters it writes are read by the workers through their atomics
// (the port path under the parameters' own lock).

#include <QStringList>
#include <QWidget>
#include <string>

#include "ui/common/UnappliedChanges.h"
#include "ui/props/PropEditFr.h"

class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace quillo {

class TUiHub;
class TUiLink;

class TMainDBParamsV4;
class TMeasureLog;

class TsettingsFr : public QWidget, public TUnappliedChanges {
    Q_OBJECT

public:
    explicit TsettingsFr(QWidget* parent = nullptr);

    void TranslateTexts();

    // Connects the page to the main window's notice board (bindings, changes, detaching, texts).
    void Subscribe(TUiHub& hub);
    // The configuration (not owned); its values are shown at once.
    void SetConfig(TMainDBParamsV4* bundle);
    // Writes the stored values into the grid and loads it (both buttons then disabled).
    void ShowValues();
    void SetAdvancedMode(bool on);
    // The one place that enables "Apply" and "Revert".
    void RefreshButtons();
    // The editor kind of the speed for the port name in the grid.
    static std::uint8_t BaudKind(const QString& port);
    void ApplyBTClick();
    void revertBTClick();
    // Told to reopen the port once the port settings are stored; may be null.
    void SetPortControl(TMeasureLog* portControl) { portControl_ = portControl; }
    // Told that the configuration changed once the archive's setting is stored; may be null.
    void SetLink(TUiLink* link) { link_ = link; }
    TpropEditFr* Editor() const { return editor_; }

    // TUnappliedChanges
    bool HasUnappliedChanges() const override;
    QString SaveQuestion() const override;
    void ApplyChanges() override { ApplyBTClick(); }
    void RevertChanges() override { revertBTClick(); }

private:
    TpropTreeEl& Prop(int group, int prop) { return editor_->Levels()[group].props[prop]; }
    // Stores one value (an unchanged one is left alone); a refusal of the table is an alarm entry
    // naming the setting, and false.
    bool Store(const TpropTreeEl& prop, const std::string& key, const std::string& value);
    // Stores the value when the parameters' own check accepts it; otherwise the old value stays
    // and the refusal, with the reason, is added to refused.
    void StoreChecked(const TpropTreeEl& prop, const std::string& key, QStringList& refused);
    void StorePort(const TpropTreeEl& prop, QStringList& refused);
    // Stores the archive's server and site name as entered (refused: the reason is added to
    // refused); true when main.mdb took a new value.
    bool StoreArchive(QStringList& refused);
    // Tells the user which values were not stored and what each setting accepts.
    void ShowRefused(const QStringList& refused);

    TpropEditFr* editor_ = nullptr;
    QWidget* buttonPanel_ = nullptr;
    QPushButton* apply_ = nullptr;
    QPushButton* revert_ = nullptr;
    TMainDBParamsV4* bundle_ = nullptr;
    TMeasureLog* portControl_ = nullptr;
    TUiLink* link_ = nullptr;
    QGroupBox* archiveGroup_ = nullptr;
    QLabel* serverLabel_ = nullptr;
    QLabel* siteLabel_ = nullptr;
    QLabel* archiveHint_ = nullptr;
    QLineEdit* server_ = nullptr;
    QLineEdit* site_ = nullptr;
    bool archiveEdited_ = false;  // the archive's fields hold typed text not yet applied
    QStringList ports_;           // the port selector's entries at creation
    QStringList rates_;
};

}  // namespace quillo
