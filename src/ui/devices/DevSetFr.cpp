/*
 * Shows and edits the settings of one device or input channel in a property grid. Two items build
 * the grid's rows (BuildProperties), fill them from the model (ShowValues) and write them back
 * (ApplyValues, then ApplyAlarms); TDevSetFr keeps the shown object in device_, channel_ and
 * shownKind_, and ShownItem picks the item for it. Showing another object first offers unapplied
 * edits for saving. Apply runs the item's changes, through ApplyDeviceChange when storeOnApply_ is
 * set and a device is shown, then tells the link and refills the grid from the model.
 */
#include "DevSetFr.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>
#include <cmath>

#include "ChannelAlarms.h"
#include "InstDevFr.h"
#include "app/ApplyPageState.h"
#include "app/ChannelSettings.h"
#include "core/DateTime.h"
#include "core/Identifiers.h"
#include "model/Bundle.h"
#include "model/UiLink.h"
#include "ui/common/CaptionBar.h"
#include "ui/common/DateTimeText.h"
#include "ui/common/QtString.h"
#include "ui/common/QtTr.h"
#include "ui/common/Questions.h"
#include "ui/props/PropEditFr.h"

namespace quillo {

namespace {

constexpr int kButtonWidth = 90;
constexpr int kButtonHeight = 20;

// Numbers are written without group separators; the decimal point of this locale is also what
// ApplyChannelSettings gets for reading them back.
QLocale NumberLocale() {
    QLocale locale = QLocale::system();
    locale.setNumberOptions(QLocale::OmitGroupSeparator | QLocale::RejectGroupSeparator);
    return locale;
}

// The shortest text that reads back as the same number; plain digits unless the number is very
// large or very small.
QString FormatNumber(double value) {
    // -0.0 compares equal to 0, so this makes it +0 and the text "0".
    if (value == 0) value = 0;  // no "-0"
    const double magnitude = std::fabs(value);
    // Example: 2.5 and 0.1 use 'f' ("2.5", "0.1"); 1e20 and 1e-7 use 'g' with an exponent.
    // FloatingPointShortest gives the fewest digits that read back as the same value.
    const char format = (value == 0 || (magnitude >= 1e-5 && magnitude < 1e15)) ? 'f' : 'g';
    return NumberLocale().toString(value, format, QLocale::FloatingPointShortest);
}

// The hint repeats the caption.
TpropTreeEl Property(std::uint8_t kind, const QString& caption) {
    TpropTreeEl el;
    el.kind = kind;
    el.caption = caption;
    el.hint = caption;
    return el;
}

}  // namespace

TcommonItem::TcommonItem(TDevSetFr& owner) : owner_(owner) {}

// A physical device: its name can be changed; type, installation date, address and serial
// number are shown only.
class TDevUnitItem final : public TcommonItem {
public:
    using TcommonItem::TcommonItem;
    // These indices follow the order of the rows BuildProperties pushes; changing one means
    // changing the other.
    enum { kType, kName, kDate, kAddress, kSerial };

    void BuildProperties() override {
        TpropEditFr& editor = *owner_.Editor();
        // Ends an open cell edit before its rows are cleared.
        editor.CloseEdit();
        TarrayRootLevel& levels = editor.Levels();
        levels.clear();
        levels.push_back({QTr("Description"),
                          {Property(pkReadOnly, QTr("Device type")), Property(pkText, QTr("Name")),
                           Property(pkReadOnly, QTr("Inst. date")), Property(pkReadOnly, QTr("Address")),
                           Property(pkReadOnly, QTr("Serial number"))}});
        owner_.SetTitle(QTr("Physical device properties"));
        // Recorded here so ShowDevice rebuilds the rows only when the kind shown changes.
        owner_.shownKind_ = TDevSetFr::KindDevice;
        editor.Load();
    }
    void ShowValues() override {
        TpropEditFr& editor = *owner_.Editor();
        const TUnitV4* device = owner_.device_;
        // Nothing happens when no device is shown or the rows are not built.
        if (!device || editor.Levels().empty()) return;
        auto& props = editor.Levels()[0].props;
        props[kType].value = ToQString(device->Type().Name());
        props[kName].value = ToQString(device->Name());
        props[kDate].value = StandardDateTimeText(device->DateAdd());
        props[kAddress].value = AddressText(*device);
        props[kSerial].value =
            ToQString(SerialNumberText(static_cast<std::uint32_t>(device->SerialNumber())));
        editor.Load();
    }
    bool ApplyValues() override {
        TUnitV4* device = owner_.device_;
        const auto& levels = owner_.Editor()->Levels();
        if (!device || levels.empty()) return true;
        // Only the name is written back: the other rows are read-only. Never refuses.
        device->SetName(levels[0].props[kName].value.toStdString());
        return true;
    }
};

// An input channel: name, unit and the range of its values.
class TInUnitItem final : public TcommonItem {
public:
    using TcommonItem::TcommonItem;
    // Indices into the first level; kMin and kMax index the second.
    enum { kType, kName, kUnit };
    enum { kMin, kMax };

    void BuildProperties() override {
        TpropEditFr& editor = *owner_.Editor();
        editor.CloseEdit();
        TarrayRootLevel& levels = editor.Levels();
        levels.clear();
        levels.push_back({QTr("Description"),
                          {Property(pkReadOnly, QTr("Device type")), Property(pkText, QTr("Name")),
                           Property(pkText, QTr("Unit"))}});
        levels.push_back(
            {QTr("Values"), {Property(pkDecimal, QTr("Min value")), Property(pkDecimal, QTr("Max value"))}});
        owner_.SetTitle(QTr("Input device properties"));
        owner_.shownKind_ = TDevSetFr::KindInput;
        editor.Load();
    }
    void ShowValues() override {
        TpropEditFr& editor = *owner_.Editor();
        const TInUnitV4* channel = owner_.channel_;
        // Both levels must be built before they are filled.
        if (!channel || editor.Levels().size() < 2) return;
        auto& description = editor.Levels()[0].props;
        description[kType].value = ToQString(channel->Device().Type().Name());
        description[kName].value = ToQString(channel->Name());
        description[kUnit].value = ToQString(channel->Unit());
        auto& values = editor.Levels()[1].props;
        values[kMin].value = FormatNumber(channel->MinValue());
        values[kMax].value = FormatNumber(channel->MaxValue());
        // Before Load, so the alarm level shown matches the channel just filled in.
        ShowAlarms(*channel);
        editor.Load();
    }
    bool ApplyValues() override {
        TInUnitV4* channel = owner_.channel_;
        const auto& levels = owner_.Editor()->Levels();
        if (!channel || levels.size() < 2) return true;
        const TpropTreeEl& minProp = levels[1].props[kMin];
        const TpropTreeEl& maxProp = levels[1].props[kMax];
        // The texts go as typed; ApplyChannelSettings reads the numbers and reports the first that
        // is not one.
        const TChannelSettings settings{levels[0].props[kName].value.toStdString(),
                                        levels[0].props[kUnit].value.toStdString(),
                                        minProp.value.toStdString(), maxProp.value.toStdString()};
        // In order: a value that is no number stops there, and what came before it stays.
        switch (ApplyChannelSettings(*channel, settings, NumberLocale().decimalPoint().toStdString())) {
            case TChannelValue::Min:
                // The warning names the row and its text; returning false makes Apply keep the
                // edits for correction.
                owner_.NotANumber(minProp.caption, minProp.value);
                return false;
            case TChannelValue::Max:
                owner_.NotANumber(maxProp.caption, maxProp.value);
                return false;
            case TChannelValue::None:
                break;
        }
        return true;
    }
    bool ApplyAlarms() override {
        TInUnitV4* channel = owner_.channel_;
        const auto& levels = owner_.Editor()->Levels();
        // Without the alarm level (not advanced, or in the wizard) nothing changes and Apply goes
        // on.
        if (!channel || levels.size() <= kAlarms) return true;
        const auto& entries = levels[kAlarms].props;
        for (std::size_t e = 0; e < entries.size(); ++e) {
            // Closed entries are read-only rows without choices.
            if (!entries[e].choices) continue;
            // Each choice's value is its index in the entry, with kChoiceSelected set when ticked:
            // masking the flag gives the index for Choose, the flag gives the tick. The row index
            // e is the entry index, since ShowAlarms adds one row per entry in order.
            for (const valDesc& c : *entries[e].choices)
                alarms_.Choose(e, static_cast<std::size_t>(c.value & ~kChoiceSelected),
                               (c.value & kChoiceSelected) != 0);
        }
        alarms_.ApplyTo(channel->Alarms());
        return true;
    }

private:
    // In advanced mode on the page (not in the wizard, whose finds are not stored yet): one entry
    // per status that can alarm. The choices carry their index in the entry.
    void ShowAlarms(const TInUnitV4& channel) {
        TarrayRootLevel& levels = owner_.Editor()->Levels();
        // Drops an alarm level left from an earlier showing; with alarms not shown the grid keeps
        // just the two levels.
        levels.resize(kAlarms);
        if (!owner_.ShowsAlarms()) return;
        // Without a configuration there are no definitions, so every entry is closed and says
        // where definitions are made.
        const std::vector<TalarmDef> defs =
            owner_.bundle_ ? owner_.bundle_->AlarmDefs().Items() : std::vector<TalarmDef>();
        // Rebuilt on each showing so the row and choice indices match what ApplyAlarms reads back.
        alarms_ = TChannelAlarmChoices(channel, defs);
        TrootLevel& level = levels.emplace_back();
        level.caption = QTr("Alarms");
        for (const TChannelAlarmChoices::Entry& entry : alarms_.Entries()) {
            TpropTreeEl el = Property(entry.Open() ? pkMultiChoice : pkReadOnly, ToQString(entry.caption));
            if (!entry.Open()) {
                el.value = ToQString(TChannelAlarmChoices::NoDefinitionsText());
            } else {
                el.choices = std::make_shared<std::vector<valDesc>>();
                for (std::size_t i = 0; i < entry.choices.size(); ++i) {
                    const auto& c = entry.choices[i];
                    el.choices->push_back(
                        {static_cast<std::int32_t>(i) | (c.chosen ? kChoiceSelected : 0), ToQString(c.name)});
                }
                // The row's text sums up the ticked choices.
                el.value = SelectedChoicesText(*el.choices);
            }
            level.props.push_back(std::move(el));
        }
    }

    // The alarm level follows the description and the values levels.
    static constexpr std::size_t kAlarms = 2;
    TChannelAlarmChoices alarms_;
};

TDevSetFr::TDevSetFr(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("DevSetFr"));
    title_ = MakeCaptionBar(this, "NameLabel");
    editor_ = new TpropEditFr(this);
    // The grid's change reports drive changed_ and with it the buttons.
    editor_->SetChangeCallback([this](bool changed) { SettingsChanged(changed); });

    buttonPanel_ = new QWidget(this);
    buttonPanel_->setObjectName(QStringLiteral("ButtonPanel"));
    applyButton_ = new QPushButton(buttonPanel_);
    applyButton_->setObjectName(QStringLiteral("ApplyBT"));
    revertButton_ = new QPushButton(buttonPanel_);
    revertButton_->setObjectName(QStringLiteral("RevertBT"));
    auto* buttons = new QHBoxLayout(buttonPanel_);
    buttons->setContentsMargins(0, 2, 0, 2);
    buttons->addStretch(1);
    for (QPushButton* button : {applyButton_, revertButton_}) {
        button->setMinimumSize(kButtonWidth, kButtonHeight);
        buttons->addWidget(button);
    }
    connect(applyButton_, &QPushButton::clicked, this, &TDevSetFr::ApplyBTClick);
    connect(revertButton_, &QPushButton::clicked, this, &TDevSetFr::RevertBTClick);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(title_);
    layout->addWidget(editor_, 1);
    layout->addWidget(buttonPanel_);

    // Made after the editor, as both items work through Editor().
    deviceItem_ = std::make_unique<TDevUnitItem>(*this);
    inputItem_ = std::make_unique<TInUnitItem>(*this);
    // With nothing shown yet this sets the button texts, and RefreshButtons the title
    // "Properties".
    TranslateTexts();
}

TDevSetFr::~TDevSetFr() = default;

void TDevSetFr::TranslateTexts() {
    editor_->TranslateTexts();
    applyButton_->setText(QTr("Apply"));
    revertButton_->setText(QTr("Revert"));
    // The captions of the shown properties follow the language unless that would drop edits.
    if (TcommonItem* item = ShownItem(); item && !changed_) {
        // Rebuilding the rows makes their captions follow the new language.
        item->BuildProperties();
        item->ShowValues();
    }
    RefreshButtons();
}

void TDevSetFr::SetConfig(TMainDBParamsV4* bundle) {
    // Only a different configuration clears; setting the same one again keeps the shown object and
    // its edits.
    if (bundle != bundle_) {
        // The shown object belongs to the configuration that goes.
        editor_->Clear();
        shownKind_ = KindNothing;
        device_ = nullptr;
        channel_ = nullptr;
        SettingsChanged(false);
        RefreshButtons();
    }
    bundle_ = bundle;
}

QString TDevSetFr::SaveQuestion() const {
    return QTr("Device settings have been changed. Do you want to save changes?");
}

TcommonItem* TDevSetFr::ShownItem() const {
    switch (shownKind_) {
        case KindInput:
            // A kind without its object gives no item, so callers skip the apply and refill.
            return channel_ ? inputItem_.get() : nullptr;
        case KindDevice:
            return device_ ? deviceItem_.get() : nullptr;
        default:
            return nullptr;
    }
}

void TDevSetFr::SetTitle(const QString& title) {
    title_->setText(title);
}

void TDevSetFr::ShowDevice(TUnitV4* device) {
    // Unapplied edits of the shown object are offered for saving before it changes.
    AskToSave();
    if (!device) {
        ClearObject();
        return;
    }
    // Same kind: the rows stay and only their values are refilled.
    if (shownKind_ != KindDevice) deviceItem_->BuildProperties();
    device_ = device;
    channel_ = nullptr;
    deviceItem_->ShowValues();
}

void TDevSetFr::ShowInput(TInUnitV4* channel) {
    AskToSave();
    if (!channel) {
        ClearObject();
        return;
    }
    if (shownKind_ != KindInput) inputItem_->BuildProperties();
    channel_ = channel;
    // The channel's device is kept too, so Apply stores a channel's change through its device.
    device_ = &channel->Device();
    inputItem_->ShowValues();
}

void TDevSetFr::ClearObject() {
    AskToSave();
    editor_->Clear();
    shownKind_ = KindNothing;
    device_ = nullptr;
    channel_ = nullptr;
    SettingsChanged(false);
    RefreshButtons();
}

void TDevSetFr::RefreshButtons() {
    // ApplyPageActions decides both buttons from the unapplied-change flag and the grid's modified
    // state.
    const TApplyPageActions actions = ApplyPageActions({changed_, editor_->Modified()});
    applyButton_->setEnabled(actions.apply);
    revertButton_->setEnabled(actions.revert);
    if (shownKind_ == KindNothing) SetTitle(QTr("Properties"));
}

bool TDevSetFr::AskToSave() {
    // Nothing to save counts as done.
    if (!changed_) return true;
    const TQuestion save{.name = QStringLiteral("DevSetSaveQuestion"),
                         .icon = QMessageBox::Question,
                         .caption = QString(),
                         .text = SaveQuestion(),
                         .buttons = QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel};
    // Yes applies, No reverts to the model; Cancel or a closed box returns false.
    switch (Questions().Ask(save, this)) {
        case QMessageBox::Yes:
            ApplyBTClick();
            return true;
        case QMessageBox::No:
            RevertBTClick();
            return true;
        default:
            return false;
    }
}

void TDevSetFr::SettingsChanged(bool changed) {
    changed_ = changed;
    // The grid reports no change only as it loads, when it holds no typed value either.
    RefreshButtons();
}

void TDevSetFr::NotANumber(const QString& caption, const QString& text) {
    Questions().Ask({.name = QStringLiteral("NotANumberWarning"),
                     .icon = QMessageBox::Warning,
                     .caption = QTr("Warning"),
                     .text = QTrf("The value of \"%s\" is not a number: \"%s\"", caption.toUtf8().constData(),
                                  text.toUtf8().constData())},
                    this);
}

void TDevSetFr::ApplyBTClick() {
    // Ends an open cell edit before the values are read.
    editor_->CloseEdit();
    TcommonItem* item = ShownItem();
    TStoreResult result;
    if (item) {
        // The alarms are applied only when the values were; a value that is no number stops both.
        const auto change = [item] { return item->ApplyValues() && item->ApplyAlarms(); };
        // The wizard's finds are only named in memory: the installation stores them.
        result = storeOnApply_ && device_
                     ? ApplyDeviceChange(*device_, change)
                     : TStoreResult{change() ? TStoreResult::Stored : TStoreResult::Refused, {}};
    }
    // A refusal keeps changed_ set, so the typed values stay in the grid with Apply and Revert
    // enabled.
    if (result.outcome == TStoreResult::Refused) {
        // The user corrects the value (or reverts); what was applied before it stays in the model.
        SettingsChanged(true);
        return;
    }
    changed_ = false;
    if (bundle_) {
        // Groups lose members that no longer exist before listeners hear of the change.
        bundle_->Groups().DropDeletedMembers();
        if (link_) {
            link_->ConfigChanged(bundle_);
            link_->GroupsChanged(bundle_);
        }
    }
    // The page shows what is stored: after a failed store, the values from before the edit.
    if (result.outcome == TStoreResult::NotStored) {
        StoreFailed(result.error);
    }
    // The grid is reloaded from the model, so it shows what holds after the apply or the failed
    // store.
    editor_->CloseEdit();
    SettingsChanged(false);
    if (item) item->ShowValues();
    if (bundle_) {
        bundle_->Groups().DropDeletedMembers();
        // The install list is reported after the refill, with groups purged again.
        if (link_) link_->InstallListChanged(bundle_);
    }
    RefreshButtons();
}

void TDevSetFr::StoreFailed(const QString& reason) {
    Questions().Ask({.name = QStringLiteral("DevSetStoreError"),
                     .icon = QMessageBox::Critical,
                     .caption = QTr("Error"),
                     .text = QTr("The device settings could not be stored; they are as they were before.") +
                             QStringLiteral("\n\n") + reason},
                    this);
}

void TDevSetFr::RevertBTClick() {
    editor_->CloseEdit();
    // Reverting refills the rows from the model, dropping what was typed.
    if (TcommonItem* item = ShownItem()) item->ShowValues();
    SettingsChanged(false);
    RefreshButtons();
}

void TDevSetFr::SetAdvancedMode(bool editable) {
    advanced_ = editable;
    editor_->SetAdvancedMode(editable);
    // The alarm entries come and go with the mode; unapplied edits keep the rows as they are.
    if (shownKind_ == KindInput && channel_ && !changed_) inputItem_->ShowValues();
}

void TDevSetFr::AlarmDefsChanged() {
    // New or removed definitions rebuild the alarm entries only when they are shown for a channel
    // with no unapplied edits.
    if (ShowsAlarms() && shownKind_ == KindInput && channel_ && !changed_) inputItem_->ShowValues();
}

void TDevSetFr::SetButtonBarVisible(bool visible) {
    buttonPanel_->setVisible(visible);
}

}  // namespace quillo
