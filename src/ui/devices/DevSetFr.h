#pragma once

// The settings of the object selected in a device tree: a physical device or one of its input
// channels, shown in the property editor. In advanced mode (always in the installation wizard)
// the name, the unit and the range can be changed; "Apply" writes them into the model and, unless
// store-on-apply is off (the wizard stores its devices itself), into the configuration database;
// when that fails the user is told why and the model and page go back to what is stored.
//
// Threads: GUI thread only. The messages to the main window are sent through the UI link and are
// handled before Apply returns.

#include <QString>
#include <QWidget>
#include <memory>
#include <string>

#include "ui/common/UnappliedChanges.h"

class QLabel;
class QPushButton;

namespace quillo {

class TMainDBParamsV4;
class TUiLink;
class TUnitV4;
class TInUnitV4;
class TpropEditFr;
class TDevSetFr;

// One kind of object the frame can show; it knows that object's properties.
class TcommonItem {
public:
    explicit TcommonItem(TDevSetFr& owner);
    virtual ~TcommonItem() = default;
    TcommonItem(const TcommonItem&) = delete;
    TcommonItem& operator=(const TcommonItem&) = delete;

    // Copies the edited values into the shown object; false when a value could not be taken
    // (the values before it stay applied).
    virtual bool ApplyValues() = 0;
    // Then the alarm entries, where the object has them.
    virtual bool ApplyAlarms() { return true; }
    // Writes the object's current values into the properties and reloads the editor.
    virtual void ShowValues() = 0;
    // Describes the groups and properties in the editor and sets the title and shown kind.
    virtual void BuildProperties() = 0;

protected:
    TDevSetFr& owner_;
};

class TDevSetFr : public QWidget, public TUnappliedChanges {
    Q_OBJECT

public:
    enum Kind { KindNothing = 0, KindInput = 1, KindDevice = 2 };

    explicit TDevSetFr(QWidget* parent = nullptr);
    ~TDevSetFr() override;

    void TranslateTexts();
    void SetConfig(TMainDBParamsV4* bundle);
    void SetLink(TUiLink* link) { link_ = link; }

    // Each asks first whether to save unapplied changes of the object shown so far.
    void ShowDevice(TUnitV4* device);
    void ShowInput(TInUnitV4* channel);
    void ClearObject();
    // The one place that enables "Apply" and "Revert" (and titles a page that shows nothing).
    void RefreshButtons();
    // Asks the save question when there are unapplied changes; false when the user cancelled.
    bool AskToSave();
    void ApplyBTClick();
    void RevertBTClick();

    bool Changed() const { return changed_; }
    void SetStoreOnApply(bool store) { storeOnApply_ = store; }
    bool StoreOnApply() const { return storeOnApply_; }
    void SetAdvancedMode(bool editable);
    // A channel shows its alarm entries: in advanced mode, on the page that stores what it applies.
    bool ShowsAlarms() const { return advanced_ && storeOnApply_; }
    // The configuration's alarm definitions changed: a channel shown offers them at once (unless
    // it has unapplied edits, which stay as they are).
    void AlarmDefsChanged();
    void SetButtonBarVisible(bool visible);
    TpropEditFr* Editor() const { return editor_; }
    int ShownKind() const { return shownKind_; }
    TUnitV4* ShownDevice() const { return device_; }
    TInUnitV4* ShownChannel() const { return channel_; }

    // TUnappliedChanges
    bool HasUnappliedChanges() const override { return changed_; }
    QString SaveQuestion() const override;
    void ApplyChanges() override { ApplyBTClick(); }
    void RevertChanges() override { RevertBTClick(); }

private:
    friend class TDevUnitItem;
    friend class TInUnitItem;

    void SettingsChanged(bool changed);
    void SetTitle(const QString& title);
    TcommonItem* ShownItem() const;
    // Tells the user that a property's text is no number.
    void NotANumber(const QString& caption, const QString& text);
    // Tells the user that the applied settings could not be stored, and why.
    void StoreFailed(const std::string& reason) { StoreFailed(QString::fromStdString(reason)); }
    void StoreFailed(const QString& reason);

    QLabel* title_ = nullptr;
    TpropEditFr* editor_ = nullptr;
    QWidget* buttonPanel_ = nullptr;
    QPushButton* applyButton_ = nullptr;
    QPushButton* revertButton_ = nullptr;
    std::unique_ptr<TcommonItem> deviceItem_;
    std::unique_ptr<TcommonItem> inputItem_;
    TMainDBParamsV4* bundle_ = nullptr;
    TUiLink* link_ = nullptr;
    TUnitV4* device_ = nullptr;
    TInUnitV4* channel_ = nullptr;
    int shownKind_ = KindNothing;
    bool changed_ = false;
    bool storeOnApply_ = true;
    bool advanced_ = false;
};

}  // namespace quillo
