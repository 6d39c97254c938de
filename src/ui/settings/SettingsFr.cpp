/*
 * The Settings page: a property grid of four groups (serial port, flash drive, RS-485 download,
 * report export) and a box of two line edits for the archive's server and site name, filled from
 * the bound bundle's parameters and written back on Apply. ShowValues is the one path that copies
 * the stored values into the grid and reloads it. TranslateTexts rebuilds the grid's elements from
 * scratch, so it ends by calling ShowValues. RefreshButtons reads the grid's modified flag and
 * archiveEdited_ to enable Apply and Revert. Apply checks and stores each value, gathers every
 * refusal, shows the stored values again, and then reports all the refusals in one warning box.
 */
#include "SettingsFr.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <map>

#include "app/ApplyPageState.h"
#include "app/ArchiveSetting.h"
#include "app/MeasureLog.h"
#include "app/PortSetting.h"
#include "core/AppInfo.h"
#include "core/Log.h"
#include "core/Tr.h"
#include "model/Bundle.h"
#include "model/UiLink.h"
#include "ui/common/QtTr.h"
#include "ui/common/Questions.h"
#include "ui/common/UiHub.h"
#include "ui/ports/PortSelectors.h"

namespace quillo {

namespace {

// Where each setting sits in the grid.
enum Group { SerialPort = 0, FlashDrive = 1, Rs485 = 2, Reports = 3 };
// These row numbers, and the Group numbers above, must follow the order in which TranslateTexts
// pushes the levels and their properties. Prop indexes Levels()[group].props[row] with them
// directly, so reordering one side without the other reads and writes the wrong setting.
enum SerialRow { PortRow = 0, BaudRow, TimeOutRow, RetriesRow, ScanTimeOutRow };
enum FlashRow { DetectDriveRow = 0, AutoImportRow };
enum Rs485Row { AutoDownloadRow = 0, PeriodRow, BaseTimeRow };
// The port's first choice is "none"; the flags' choices are "no" and "yes" in this order.
constexpr int kNoPortChoice = 0;
// ChoiceText and ChosenIndex compare against these indices. They hold only because noYes in
// TranslateTexts is built as {"no", "yes"} and the port list starts with "none".
enum FlagChoice { NoChoice = 0, YesChoice = 1 };
// The Reports level has this single row. kExportOptions caps how many of its choices are packed
// into RepOptions on Apply: three choices give bits 0 to 2.
constexpr int kExportRow = 0;
constexpr int kExportOptions = 3;

// The caption fills two of the element's text fields. choices stays null for kinds that take free
// input.
TpropTreeEl Property(std::uint8_t kind, const QString& caption, const QString& value = {},
                     TvalDescArray choices = nullptr) {
    return {kind, value, caption, caption, std::move(choices)};
}

// Each choice's value is its index in texts (0, 1, 2, …). ShowValues later ORs kChoiceSelected
// into these values for the export options, keeping the index in the low bits.
TvalDescArray Choices(const QStringList& texts) {
    auto choices = std::make_shared<std::vector<valDesc>>();
    for (int i = 0; i < texts.size(); ++i) choices->push_back({i, texts[i]});
    return choices;
}

QString Number(std::int32_t n) {
    return QString::number(n);
}

// Indexes the choices with no range check, so index must lie within them. It is only called with
// the port's "none" (0) and with no/yes (0/1).
QString ChoiceText(const TpropTreeEl& prop, int index) {
    return (*prop.choices)[index].text;
}

// A value "Apply" did not store: the setting, the value and what the setting accepts.
QString Refusal(const TpropTreeEl& prop, const std::string& reason) {
    // The value is trimmed as StoreChecked trims it, so the message quotes what was checked.
    // Example: caption "Timeout [ms]" and value " abc " give 'Timeout [ms]: the value "abc" was
    // not stored. ' followed by the reason.
    return QTrf("%s: the value \"%s\" was not stored. %s", prop.caption.toUtf8().constData(),
                prop.value.trimmed().toUtf8().constData(), reason.c_str());
}

}  // namespace

TsettingsFr::TsettingsFr(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("SettingsFr"));
    // The port choices are those of the moment the page is made; later ports need a restart.
    {
        // The temporary selector exists only to list the ports. Its item texts are copied, and it
        // is destroyed at the end of the block.
        TComPortComboBox ports;
        ports.Fill();
        for (int i = 0; i < ports.count(); ++i) ports_ << ports.itemText(i);
    }
    // The speeds become the list choices of the baud row; ShowValues shows the stored rate as a
    // number.
    rates_ = TbaudRateCB::Rates();

    editor_ = new TpropEditFr(this);
    buttonPanel_ = new QWidget(this);
    buttonPanel_->setObjectName(QStringLiteral("ButtonPanel"));
    apply_ = new QPushButton(buttonPanel_);
    apply_->setObjectName(QStringLiteral("ApplyBT"));
    revert_ = new QPushButton(buttonPanel_);
    revert_->setObjectName(QStringLiteral("revertBT"));
    // The buttons reach Apply and Revert through the same methods that ApplyChanges and
    // RevertChanges call.
    connect(apply_, &QPushButton::clicked, this, [this] { ApplyBTClick(); });
    connect(revert_, &QPushButton::clicked, this, [this] { revertBTClick(); });
    auto* buttons = new QHBoxLayout(buttonPanel_);
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->addStretch(1);
    buttons->addWidget(apply_);
    buttons->addWidget(revert_);

    // The archive's texts are free text, too long for a row of the grid.
    archiveGroup_ = new QGroupBox(this);
    archiveGroup_->setObjectName(QStringLiteral("ArchiveGroup"));
    server_ = new QLineEdit(archiveGroup_);
    server_->setObjectName(QStringLiteral("ArchiveServerED"));
    server_->setPlaceholderText(QStringLiteral("host=archive.example dbname=quillo user=site_north"));
    site_ = new QLineEdit(archiveGroup_);
    site_->setObjectName(QStringLiteral("ArchiveSiteED"));
    serverLabel_ = new QLabel(archiveGroup_);
    serverLabel_->setBuddy(server_);
    siteLabel_ = new QLabel(archiveGroup_);
    siteLabel_->setBuddy(site_);
    archiveHint_ = new QLabel(archiveGroup_);
    archiveHint_->setObjectName(QStringLiteral("ArchiveHint"));
    archiveHint_->setWordWrap(true);
    auto* form = new QFormLayout(archiveGroup_);
    form->addRow(serverLabel_, server_);
    form->addRow(siteLabel_, site_);
    form->addRow(archiveHint_);
    for (QLineEdit* edit : {server_, site_}) {
        edit->setReadOnly(true);  // advanced mode starts off
        // The archive's fields lie outside the grid, so its modified flag does not cover them and
        // typing has to be tracked here. setText from ShowValues does not emit textEdited, so
        // loading values never marks them.
        connect(edit, &QLineEdit::textEdited, this, [this] {
            archiveEdited_ = true;
            RefreshButtons();
        });
    }

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(editor_, 1);
    layout->addWidget(archiveGroup_);
    layout->addWidget(buttonPanel_);
    buttonPanel_->hide();  // advanced mode starts off

    // The grid's word on a change is its modified flag, which RefreshButtons reads; an entered port
    // name greys or frees the speed at once, before it is applied.
    editor_->SetChangeCallback([this](bool) {
        // Each grid change makes the speed row follow the port text. A port without a line speed
        // turns it read-only before anything is applied.
        editor_->SetKind(SerialPort, BaudRow, BaudKind(Prop(SerialPort, PortRow).value));
        RefreshButtons();
    });
    // TranslateTexts creates the grid's levels. Prop indexes into them, so it must run before
    // anything calls Prop.
    TranslateTexts();
}

void TsettingsFr::TranslateTexts() {
    editor_->TranslateTexts();
    apply_->setText(QTr("Apply"));
    revert_->setText(QTr("Revert"));
    const QString ms = QStringLiteral(" [ms]");
    const QStringList noYes{QTr("no"), QTr("yes")};
    TarrayRootLevel& levels = editor_->Levels();
    // Rebuilding drops any unapplied grid values. ShowValues at the end refills them from the
    // parameters. With no bundle bound, the elements keep the defaults given here: "500", "2" and
    // the default scan timeout.
    levels.clear();
    // The port's choices are "none" followed by the ports captured at creation, so choice 0 is
    // kNoPortChoice.
    levels.push_back({QTr("Serial Port"),
                      {Property(pkCombo, QTr("Port"), {}, Choices(QStringList{QTr("none")} + ports_)),
                       Property(pkList, QTr("Baudrate") + QStringLiteral(" [bps]"), {}, Choices(rates_)),
                       Property(pkInteger, QTr("Timeout") + ms, QStringLiteral("500")),
                       Property(pkInteger, QTr("Retries"), QStringLiteral("2")),
                       Property(pkInteger, QTr("Scan timeout") + ms, Number(TParams::kDefaultScanTimeOut))}});
    levels.push_back(
        {QTr("Data from Flash Drive"),
         {Property(pkList, QTr("Detect a newly connected flash drive"), {}, Choices(noYes)),
          Property(pkList, QTr("Automatically find and import all new data"), {}, Choices(noYes))}});
    levels.push_back({QTr("Data from RS-485 interface"),
                      {Property(pkList, QTr("Automatic data download"), {}, Choices(noYes)),
                       Property(pkShortTime, QTr("Time between automatic download [hh:mm]")),
                       Property(pkShortTime, QTr("Base time of automatic download [hh:mm]"))}});
    archiveGroup_->setTitle(QTr("Central archive"));
    serverLabel_->setText(QTr("Server"));
    siteLabel_->setText(QTr("Site name"));
    const QString serverHint =
        QTr("A PostgreSQL connection string or URI. The password goes into ~/.pgpass (or the file named by "
            "PGPASSFILE), never here.");
    for (QWidget* w : {static_cast<QWidget*>(serverLabel_), static_cast<QWidget*>(server_)})
        w->setToolTip(serverHint);
    const QString siteHint =
        QTr("The name of this data directory on the server. Empty: this PC only reads the archive (reports "
            "of the sites) and forwards nothing.");
    for (QWidget* w : {static_cast<QWidget*>(siteLabel_), static_cast<QWidget*>(site_)})
        w->setToolTip(siteHint);
    archiveHint_->setText(
        QTr("The password goes into ~/.pgpass, never here. Without a server the data directory leaves the "
            "archive."));
    // Pushed last, so this level's index is 3, matching Reports.
    levels.push_back({QTr("Reports"),
                      {Property(pkMultiChoice, QTr("Export options"), {},
                                Choices({QTr("Exclude Min/Max info"), QTr("Exclude error name"),
                                         QTr("Separate date and time")}))}});
    ShowValues();
}

// Greyed for a network port: the line's speed is set in the device server or gateway.
std::uint8_t TsettingsFr::BaudKind(const QString& port) {
    // pkList when PortHasBaudRate says the port has a line speed, else pkReadOnly.
    return PortHasBaudRate(port.trimmed().toStdString()) ? pkList : pkReadOnly;
}

void TsettingsFr::SetConfig(TMainDBParamsV4* bundle) {
    bundle_ = bundle;
    ShowValues();
}

void TsettingsFr::ShowValues() {
    if (bundle_) {
        const TParams& p = bundle_->Params();
        // The stored port name is shown only when COMPort is above zero and the name is not empty.
        // Otherwise the text of the "none" choice is shown; for example, COMPort 0 shows "none".
        const std::string port = p.PortName();
        TpropTreeEl& portProp = Prop(SerialPort, PortRow);
        portProp.value = p.COMPort > 0 && !port.empty() ? QString::fromStdString(port)
                                                        : ChoiceText(portProp, kNoPortChoice);
        Prop(SerialPort, BaudRow).value = Number(p.BaudRate);
        // Set here as well, because filling values does not go through the grid's change callback.
        Prop(SerialPort, BaudRow).kind = BaudKind(portProp.value);
        Prop(SerialPort, TimeOutRow).value = Number(p.TimeOut);
        Prop(SerialPort, RetriesRow).value = Number(p.NoRepeats);
        Prop(SerialPort, ScanTimeOutRow).value = Number(p.ScanTimeOut);
        // Any non-zero stored value shows "yes". Zero shows "no".
        const auto flag = [this](int group, int row, std::int32_t v) {
            TpropTreeEl& prop = Prop(group, row);
            prop.value = ChoiceText(prop, v != 0 ? YesChoice : NoChoice);
        };
        flag(FlashDrive, DetectDriveRow, p.autoDriveDownload);
        flag(FlashDrive, AutoImportRow, p.autoDownload);
        flag(Rs485, AutoDownloadRow, p.AutoDownloadFromRS485);
        // A value Display does not give shows as an empty cell.
        Prop(Rs485, PeriodRow).value = QString::fromStdString(p.Display("AutoDownloadTime").value_or(""));
        Prop(Rs485, BaseTimeRow).value =
            QString::fromStdString(p.Display("AutoDownloadBaseTime").value_or(""));
        TpropTreeEl& options = Prop(Reports, kExportRow);
        const std::uint32_t bits = p.RepOptions;
        // Bit i of RepOptions selects choice i. Example: RepOptions 5 (binary 101) marks choices 0
        // and 2 as selected and leaves choice 1 clear.
        for (int i = 0; i < int(options.choices->size()); ++i)
            (*options.choices)[i].value = i | ((bits >> i) & 1u ? kChoiceSelected : 0);
        options.value = SelectedChoicesText(*options.choices);
        server_->setText(QString::fromStdString(p.ArchiveServer()));
        site_->setText(QString::fromStdString(p.ArchiveSite()));
    }
    // Load brings the grid to its elements. With archiveEdited_ cleared, RefreshButtons finds
    // nothing unapplied and disables both buttons.
    archiveEdited_ = false;
    editor_->Load();
    RefreshButtons();
}

// With advanced mode off, the archive's fields are read-only and Apply/Revert are hidden. The grid
// follows its own mode.
void TsettingsFr::SetAdvancedMode(bool on) {
    editor_->SetAdvancedMode(on);
    server_->setReadOnly(!on);
    site_->setReadOnly(!on);
    buttonPanel_->setVisible(on);
}

void TsettingsFr::RefreshButtons() {
    // Unapplied: what the grid holds and the archive's typed fields.
    const TApplyPageActions actions = ApplyPageActions({archiveEdited_, editor_->Modified()});
    apply_->setEnabled(actions.apply);
    revert_->setEnabled(actions.revert);
}

// Reports the same two flags that RefreshButtons passes, so the save question comes up exactly
// when Apply would be enabled.
bool TsettingsFr::HasUnappliedChanges() const {
    return archiveEdited_ || editor_->Modified();
}

QString TsettingsFr::SaveQuestion() const {
    return QTr("Settings have been changed. Do you want to save changes?");
}

// Needs a bound bundle. An unchanged value costs no write and counts as stored. Store returning 0
// means success. Otherwise the log entry names the setting and the database's last error, and
// false is returned.
bool TsettingsFr::Store(const TpropTreeEl& prop, const std::string& key, const std::string& value) {
    TParams& params = bundle_->Params();
    if (params.StoredText(key) == value) return true;
    // The parameters change in memory only once the table has the value, so after this the page
    // shows what is really stored; the user learns why in the event log.
    if (params.Store(key, value) == 0) return true;
    AddLogEntry(trf("The setting \"%s\" could not be stored: %s", prop.caption.toStdString().c_str(),
                    bundle_->Database().LastError().c_str()),
                0);
    return false;
}

void TsettingsFr::StoreChecked(const TpropTreeEl& prop, const std::string& key, QStringList& refused) {
    std::string error;
    // Validate gives the value to store, which need not be the typed text, or nothing with error
    // filled in. Only an accepted value is written.
    const auto value = TParams::Validate(key, prop.value.trimmed().toStdString(), error);
    if (value)
        Store(prop, key, *value);
    else
        refused << Refusal(prop, error);
}

void TsettingsFr::StorePort(const TpropTreeEl& prop, QStringList& refused) {
    const std::string text = prop.value.trimmed().toStdString();
    // "None" is either the chosen first entry or typed text that IsNoPortText recognises. Either
    // way an empty path goes to PortSetting.
    const bool none = ChosenIndex(prop) == kNoPortChoice || IsNoPortText(text);
    // A path the parameters' check refuses stores nothing, as any refused value.
    const TPortSetting setting = PortSetting(none ? std::string() : text);
    if (!setting.error.empty()) refused << Refusal(prop, setting.error);
    // The port may need several keys. PortSetting lists them as changes, and StoreInOrder applies
    // them in their listed order through Store.
    StoreInOrder(setting.changes,
                 [&](const TParamChange& change) { return Store(prop, change.key, change.value); });
}

bool TsettingsFr::StoreArchive(QStringList& refused) {
    // The raw, untrimmed text of both fields goes to StoreArchiveSetting, which checks and stores
    // them. Its changed flag tells whether main.mdb took a new value.
    const TArchiveSetting setting =
        StoreArchiveSetting(bundle_->Params(), server_->text().toStdString(), site_->text().toStdString());
    // The reason never repeats the server text, nor does this: it might hold a password.
    if (!setting.error.empty())
        refused << QTrf("%s: the server and the site name were not stored. %s",
                        archiveGroup_->title().toUtf8().constData(), setting.error.c_str());
    return setting.changed;
}

void TsettingsFr::ShowRefused(const QStringList& refused) {
    // A single warning box, with the refusals separated by blank lines.
    Questions().Ask({.name = QStringLiteral("SettingRefused"),
                     .icon = QMessageBox::Warning,
                     .caption = QString::fromLatin1(kAppTitle),
                     .text = refused.join(QStringLiteral("\n\n"))},
                    this);
}

void TsettingsFr::ApplyBTClick() {
    // Ends any open cell editor first, so text still being typed reaches the element before the
    // values are read. Without a bundle nothing is stored and only the buttons are refreshed.
    editor_->CloseEdit();
    if (!bundle_) {
        RefreshButtons();
        return;
    }
    QStringList refused;
    // The port is stored first and the speed right after, before the reopen request.
    StorePort(Prop(SerialPort, PortRow), refused);
    StoreChecked(Prop(SerialPort, BaudRow), "BaudRate", refused);
    // Once the speed is stored too, so that the reopened port has both.
    if (portControl_) portControl_->RequestReopen();
    StoreChecked(Prop(SerialPort, TimeOutRow), "TimeOut", refused);
    StoreChecked(Prop(SerialPort, RetriesRow), "NoRepeats", refused);
    StoreChecked(Prop(SerialPort, ScanTimeOutRow), "ScanTimeOut", refused);
    const auto flag = [this](int group, int row, const char* key) {
        // A flag is stored as "1" only when "yes" is the chosen index, else as "0".
        Store(Prop(group, row), key, ChosenIndex(Prop(group, row)) == YesChoice ? "1" : "0");
    };
    flag(FlashDrive, DetectDriveRow, "autoDriveDownload");
    flag(FlashDrive, AutoImportRow, "autoDownload");
    flag(Rs485, AutoDownloadRow, "AutoDownloadFromRS485");
    StoreChecked(Prop(Rs485, PeriodRow), "AutoDownloadTime", refused);
    StoreChecked(Prop(Rs485, BaseTimeRow), "AutoDownloadBaseTime", refused);
    const TpropTreeEl& options = Prop(Reports, kExportRow);
    std::uint32_t bits = 0;
    // Only the first kExportOptions choices count. Example: with the first and third ticked, bits
    // = 1 | 4 = 5, stored as "5".
    for (int i = 0; i < int(options.choices->size()) && i < kExportOptions; ++i)
        if ((*options.choices)[i].value & kChoiceSelected) bits |= 1u << i;
    Store(options, "RepOptions", std::to_string(bits));
    // The archive goes last. The link hears of it only after ShowValues, and only when a value
    // changed.
    const bool archiveChanged = StoreArchive(refused);
    // The grid shows what is stored; the box then says what was not, and why.
    ShowValues();
    // The forwarder takes up a new server or name on its next round.
    if (archiveChanged && link_) link_->ConfigChanged(bundle_);
    if (!refused.isEmpty()) ShowRefused(refused);
}

// Any open cell editor is ended before ShowValues overwrites every element with the stored values
// and clears archiveEdited_.
void TsettingsFr::revertBTClick() {
    editor_->CloseEdit();
    ShowValues();
}

// On detaching, the port control and the bundle are unbound. With no bundle, ShowValues keeps the
// elements as they were, and Apply stores nothing.
void TsettingsFr::Subscribe(TUiHub& hub) {
    connect(&hub, &TUiHub::linkBound, this, &TsettingsFr::SetLink);
    connect(&hub, &TUiHub::bundleBound, this, &TsettingsFr::SetConfig);
    connect(&hub, &TUiHub::portControlBound, this, &TsettingsFr::SetPortControl);
    connect(&hub, &TUiHub::advancedModeChanged, this, &TsettingsFr::SetAdvancedMode);
    connect(&hub, &TUiHub::detaching, this, [this] {
        SetPortControl(nullptr);
        SetConfig(nullptr);
    });
    connect(&hub, &TUiHub::retranslate, this, &TsettingsFr::TranslateTexts);
}

}  // namespace quillo
