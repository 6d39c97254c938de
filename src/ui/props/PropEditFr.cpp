#include "PropEditFr.h"

#include <QElapsedTimer>
#include <QHeaderView>
#include <QKeyEvent>
#include <QTreeView>
#include <QVBoxLayout>

#include "ui/common/QtTr.h"
#include "ui/props/PropModel.h"
#include "ui/props/PropertyEditLink.h"

namespace quillo {

namespace {

constexpr int kMinCaptionWidth = 150;
constexpr int kMinValueWidth = 50;
constexpr int kIndent = 19;

constexpr int kSearchPauseMs = 500;

// Keys an editor leaves unused would reach the tree and move its rows under the running edit.
// Typed letters search the captions of all rows; a row found that way opens no editor (the next
// letter would land in it), F2 does.
class TPropTree : public QTreeView {
public:
    using QTreeView::QTreeView;

    bool Searching() const { return searching_; }

    void keyboardSearch(const QString& text) override {
        if (text.isEmpty()) return;
        const bool extend = sinceLast_.isValid() && sinceLast_.elapsed() <= kSearchPauseMs;
        sinceLast_.start();
        search_ = extend ? search_ + text : text;
        // A new search starts below the current row, so that one letter typed again goes on to
        // the next row with it; a longer text may still match the current row.
        QModelIndex start = currentIndex().siblingAtColumn(0);
        if (!start.isValid()) start = model()->index(0, 0);
        QModelIndex row = extend ? start : Next(start);
        for (QModelIndex first = row; row.isValid();) {
            if (row.data().toString().startsWith(search_, Qt::CaseInsensitive)) {
                searching_ = true;
                setCurrentIndex(row);
                searching_ = false;
                return;
            }
            row = Next(row);
            if (row == first) break;
        }
    }

protected:
    // F2 or a click on the caption of the selected row edits its value.
    bool edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) override {
        return QTreeView::edit(index.siblingAtColumn(1), trigger, event);
    }
    void keyPressEvent(QKeyEvent* event) override {
        if (state() == EditingState) {
            event->ignore();
            return;
        }
        // Enter confirms a row and goes on to the next one, whose editor then opens: a column
        // of values is typed in one go.
        if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
            !(event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier))) {
            QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
            QTreeView::keyPressEvent(&down);
            return;
        }
        QTreeView::keyPressEvent(event);
    }

private:
    // The row below in display order, wrapping to the first.
    QModelIndex Next(const QModelIndex& row) const {
        const QModelIndex below = indexBelow(row);
        return below.isValid() ? below : model()->index(0, 0);
    }

    QElapsedTimer sinceLast_;
    QString search_;
    bool searching_ = false;
};

}  // namespace

bool HasEditor(std::uint8_t kind) {
    return kind >= pkText && kind <= pkMultiChoice;
}

QString SelectedChoicesText(const std::vector<valDesc>& choices) {
    QStringList parts;
    for (const valDesc& c : choices) {
        if (!(c.value & kChoiceSelected)) continue;
        QString text = c.text;
        if (text.contains(QLatin1Char(',')) || text.contains(QLatin1Char('"'))) {
            text.replace(QLatin1String("\""), QLatin1String("\"\""));
            text = QLatin1Char('"') + text + QLatin1Char('"');
        }
        parts << text;
    }
    return parts.join(QLatin1Char(','));
}

int ChosenIndex(const TpropTreeEl& prop) {
    if (!prop.choices) return -1;
    const QString value = prop.value.trimmed();
    for (int i = 0; i < int(prop.choices->size()); ++i)
        if ((*prop.choices)[i].text == value) return i;
    return -1;
}

QString TpropEditFr::LockedHint() {
    return QTr("To edit this value, you must change mode") + QLatin1Char('\n') + QTr("by clicking on") +
           QLatin1String(" \"") + QTr("Show advanced options") + QLatin1String("\".");
}

TpropEditFr::TpropEditFr(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("propEditFr"));
    model_ = new TPropModel(this);
    tree_ = new TPropTree(this);
    tree_->setObjectName(QStringLiteral("VST"));
    tree_->setModel(model_);
    link_ = new TPropertyEditLink(tree_, model_, [this] { EditorChanged(); });
    tree_->setItemDelegate(link_);
    tree_->setSelectionBehavior(QAbstractItemView::SelectRows);
    tree_->setSelectionMode(QAbstractItemView::SingleSelection);
    tree_->setUniformRowHeights(true);
    tree_->setIndentation(kIndent);
    tree_->setAllColumnsShowFocus(true);
    tree_->setEditTriggers(QAbstractItemView::SelectedClicked | QAbstractItemView::EditKeyPressed);
    QHeaderView* header = tree_->header();
    header->setMinimumSectionSize(kMinValueWidth);
    header->setStretchLastSection(true);
    connect(header, &QHeaderView::sectionResized, this, [header](int section, int, int size) {
        if (section == TPropModel::kCaptionColumn && size < kMinCaptionWidth)
            header->resizeSection(section, kMinCaptionWidth);
    });
    header->resizeSection(TPropModel::kCaptionColumn, kMinCaptionWidth);
    connect(tree_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) { CurrentRowChanged(current); });
    connect(model_, &TPropModel::edited, this,
            [this](int g, int p, const QString& text) { Edited(g, p, text); });

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(tree_);
    TranslateTexts();
}

TpropEditFr::~TpropEditFr() {
    // The rows refer into the levels; they go first.
    model_->Rebuild(nullptr);
}

void TpropEditFr::TranslateTexts() {
    model_->SetTitles(QTr("Properties"), QTr("Value"));
}

void TpropEditFr::Load() {
    link_->EndEdit(false);
    model_->Rebuild(&levels_);
    tree_->expandAll();
    // Captions in full; the value column takes the rest.
    tree_->resizeColumnToContents(TPropModel::kCaptionColumn);
    modified_ = false;
    Notify(false);
}

void TpropEditFr::Clear() {
    link_->EndEdit(false);
    model_->Rebuild(nullptr);
    levels_.clear();
}

void TpropEditFr::SetAdvancedMode(bool on) {
    link_->EndEdit(false);
    editable_ = on;
    model_->SetEditable(on);
}

void TpropEditFr::CloseEdit() {
    link_->EndEdit(true);
    modified_ = false;
}

void TpropEditFr::CurrentRowChanged(const QModelIndex& current) {
    // Another row ends the running edit with its value, as leaving it by a click would.
    const QModelIndex editing = link_->EditIndex();
    if (editing.isValid() && (editing.row() != current.row() || editing.parent() != current.parent()))
        link_->EndEdit(true);
    if (!model_->IsProperty(current) || static_cast<TPropTree*>(tree_)->Searching()) return;
    // Started once the selection change has run its course.
    const QPersistentModelIndex row(current.siblingAtColumn(TPropModel::kValueColumn));
    QMetaObject::invokeMethod(
        this, [this, row] { EditNode(row); }, Qt::QueuedConnection);
}

void TpropEditFr::EditNode(const QPersistentModelIndex& index) {
    if (!index.isValid() || !(model_->flags(index) & Qt::ItemIsEditable)) return;
    if (tree_->currentIndex().row() != index.row() || tree_->currentIndex().parent() != index.parent())
        return;
    tree_->edit(index);
}

void TpropEditFr::EditorChanged() {
    modified_ = true;
    Notify(true);
}

void TpropEditFr::Edited(int g, int p, const QString& text) {
    if (g < 0 || g >= int(levels_.size()) || p < 0 || p >= int(levels_[g].props.size())) return;
    levels_[g].props[p].value = text;
    modified_ = true;
    Notify(true);
}

void TpropEditFr::SetKind(int g, int p, std::uint8_t kind) {
    if (g < 0 || g >= int(levels_.size()) || p < 0 || p >= int(levels_[g].props.size())) return;
    levels_[g].props[p].kind = kind;
    model_->SetKind(g, p, kind);
}

void TpropEditFr::Notify(bool changed) {
    if (callback_) callback_(changed);
}

}  // namespace quillo
