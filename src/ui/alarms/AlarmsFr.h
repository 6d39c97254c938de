#pragma once

// The "Alarms" page: the alarm episodes (the active ones first, then the history) and the button
// that acknowledges the selected one in the user's name. A GUI timer looks at the alarm watch's
// change counter and reads main.mdb again only when it moved; after each reading the count of
// active episodes nobody acknowledged is told (the main window's status shows it). In advanced
// mode, "Definitions" opens the alarm definitions to make and change them.
//
// Threads: GUI thread only. The watch is read through its change counter, which any thread may
// read; main.mdb is read and written through the configuration's database object, which guards
// itself.

#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <cstdint>

class QLabel;
class QPushButton;
class QTreeView;

namespace quillo {

class TAlarmsModel;
class TalarmDefsDlg;
class TAlarmWatch;
class TMainDBParamsV4;
class TMeasureLog;
class TUiHub;

class TalarmsFr : public QWidget {
    Q_OBJECT

public:
    static constexpr int kPollMs = 500;

    explicit TalarmsFr(QWidget* parent = nullptr);
    ~TalarmsFr() override;

    void TranslateTexts();
    // Connects the page to the main window's notice board (bindings, changes, detaching, texts).
    void Subscribe(TUiHub& hub);
    // The configuration (not owned) whose episodes are listed; read at once.
    void SetBundle(TMainDBParamsV4* bundle);
    // The watch (not owned) whose change counter is looked at; nullptr: none (the list is read
    // only when bound and after an acknowledgement here).
    void SetWatch(TAlarmWatch* watch);
    // Reads the episodes and the count anew, keeping the selected episode selected.
    void Reload();
    // Acknowledges the selected episode (the button's click).
    void AcknowledgeSelected();
    // Lets go of the configuration and the watch before they are freed.
    void Detach();
    // Configuring the alarms is for advanced mode: the definitions are offered only then.
    void SetAdvancedMode(bool on);
    // Opens the alarm definitions (the "Definitions" button); nothing outside advanced mode or
    // without a configuration.
    void ShowDefinitions();

    // Active episodes nobody acknowledged, as last read.
    int UnackedCount() const { return unacked_; }
    QTreeView* List() const { return list_; }
    TAlarmsModel* Model() const { return model_; }
    QPushButton* AckButton() const { return ackButton_; }
    QPushButton* DefinitionsButton() const { return defsButton_; }
    // The open definitions dialog, or nullptr.
    TalarmDefsDlg* DefinitionsDialog() const;

signals:
    void unackedCountChanged(int count);
    // A definition was made or changed in the definitions dialog.
    void alarmDefsChanged();

private:
    void Poll();
    void SelectionChanged();
    void BindPortControl(TMeasureLog* portControl);

    QLabel* title_ = nullptr;
    QTreeView* list_ = nullptr;
    TAlarmsModel* model_ = nullptr;
    QPushButton* ackButton_ = nullptr;
    QPushButton* defsButton_ = nullptr;
    QPointer<TalarmDefsDlg> defsDialog_;
    bool advanced_ = false;
    TMainDBParamsV4* bundle_ = nullptr;
    TAlarmWatch* watch_ = nullptr;
    std::uint64_t seen_ = 0;
    int unacked_ = 0;
    QTimer timer_;
};

// The name acknowledgements are made in: the user's login name.
std::string AcknowledgingUser();

}  // namespace quillo
