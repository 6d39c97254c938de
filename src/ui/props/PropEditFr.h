#pragma once

// A two-column property grid: named groups of named properties whose values are edited in place,
// each with the editor its kind asks for. It knows nothing of what the properties mean: the owner
// describes them in Levels(), calls Load(), lets the user edit, and reads the value texts (and the
// choice bits of the multiple-choice kind) back from the same levels.
//
// Threads: GUI thread only.

#include <QString>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class QTreeView;

namespace quillo {

// A choice of the list kinds. For the multiple-choice kind bit 31 of value is the choice's
// selected flag; the other bits belong to the owner.
struct valDesc {
    std::int32_t value = 0;
    QString text;
};
using TvalDescArray = std::shared_ptr<std::vector<valDesc>>;  // shared by owner and editor

// Editor kinds; any other number is read-only.
enum TpropKind : std::uint8_t {
    pkReadOnly = 0,
    pkText = 1,
    pkPassword = 2,  // the grid shows "****"
    pkCombo = 3,     // free text with the choices offered
    pkList = 4,      // one of the choices only
    pkDecimal = 5,   // fixed point, up to 5 places
    pkInteger = 6,
    pkFreeCombo = 7,    // free text, nothing offered
    pkValueCombo = 8,   // free text, the value itself offered
    pkDate = 9,         // shows today's date after Load
    pkTime = 10,        // the system's time format
    pkShortTime = 11,   // "HH:mm"
    pkMultiChoice = 12  // a check box per choice
};
constexpr std::int32_t kChoiceSelected = std::int32_t(0x80000000u);

struct TpropTreeEl {
    std::uint8_t kind = pkReadOnly;
    QString value;
    QString caption;
    QString hint;  // the owners fill it with the caption; not shown
    TvalDescArray choices;
};
struct TrootLevel {
    QString caption;
    std::vector<TpropTreeEl> props;
};
using TarrayRootLevel = std::vector<TrootLevel>;

// True for the kinds that open an editor.
bool HasEditor(std::uint8_t kind);
// The text of the multiple-choice kind: the selected choices joined by ",", a choice that holds a
// comma or a double quote written in double quotes (inner ones doubled).
QString SelectedChoicesText(const std::vector<valDesc>& choices);
// The index of the choice whose text the value is (blanks around it aside), -1 when it is none of
// them (a typed text). Owners decide by it, never by comparing the value with a word translated
// again: the value and its choices were written in one language, which may not be the current one.
int ChosenIndex(const TpropTreeEl& prop);

class TPropModel;
class TPropertyEditLink;

class TpropEditFr : public QWidget {
    Q_OBJECT

public:
    explicit TpropEditFr(QWidget* parent = nullptr);
    ~TpropEditFr() override;

    // The owner fills it, then calls Load.
    TarrayRootLevel& Levels() { return levels_; }
    void TranslateTexts();
    // Builds the rows from the levels (groups expanded), clears modified, tells the callback false.
    void Load();
    // Empties the rows and the levels.
    void Clear();
    // Values may be edited only while on; switching it off drops a running edit unread.
    void SetAdvancedMode(bool on);
    bool Editable() const { return editable_; }
    // Ends a running edit, taking its value, and clears modified.
    void CloseEdit();
    // Changes the editor kind of property p of group g in the levels and the grid at once, without
    // a Load (what the user changed so far stays).
    void SetKind(int g, int p, std::uint8_t kind);
    // A value changed since the last Load or CloseEdit.
    bool Modified() const { return modified_; }
    // Told true on every change while the user edits, false after Load.
    void SetChangeCallback(std::function<void(bool changed)> callback) { callback_ = std::move(callback); }
    QTreeView* Tree() const { return tree_; }

    // The hint over editable values while they are read-only.
    static QString LockedHint();

private:
    void CurrentRowChanged(const QModelIndex& current);
    void EditNode(const QPersistentModelIndex& index);
    // The editor reports a change as the user makes it.
    void EditorChanged();
    // An edit ended with a new text for the property (group g, property p).
    void Edited(int g, int p, const QString& text);
    void Notify(bool changed);

    TarrayRootLevel levels_;
    QTreeView* tree_ = nullptr;
    TPropModel* model_ = nullptr;
    TPropertyEditLink* link_ = nullptr;
    std::function<void(bool)> callback_;
    bool editable_ = false;
    bool modified_ = false;
};

}  // namespace quillo
