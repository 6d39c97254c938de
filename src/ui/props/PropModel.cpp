/*
 * Presents the property levels as a two-level Qt item model: groups at the top, their properties
 * beneath, each row with a caption column and a value column. Captions are read straight from the
 * owner's levels through the pointer Rebuild stores. Value texts, kinds and modified marks live in
 * the model's own rows, which TakeEdit updates and reports through the edited signal. An index's
 * internal id encodes its parent: 0 for a group, the group number plus one for a property.
 * SetEditable and SetKind change only flags and look, emitting dataChanged for the rows they
 * touch.
 */
#include "PropModel.h"

#include <QDate>
#include <QFont>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include "ui/common/DateTimeText.h"

namespace quillo {

namespace {

constexpr int kIconSize = 16;
const QColor kEditableColour(0, 128, 0);

// The three row images, drawn here rather than shipped as files.
QIcon DrawIcon(int which) {
    QPixmap pixmap(kIconSize, kIconSize);
    // The transparent fill keeps everything outside the drawn shape see-through on any row
    // background.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    switch (which) {
        case 0: {  // a group: a folder
            p.setPen(QColor(150, 110, 20));
            p.setBrush(QColor(240, 200, 80));
            QPainterPath folder;
            folder.moveTo(1.5, 4.5);
            folder.lineTo(6.5, 4.5);
            folder.lineTo(8, 6);
            folder.lineTo(14.5, 6);
            folder.lineTo(14.5, 13.5);
            folder.lineTo(1.5, 13.5);
            folder.closeSubpath();
            p.drawPath(folder);
            break;
        }
        case 1:  // a read-only value: a grey padlock
            p.setPen(QPen(QColor(110, 110, 110), 1.5));
            p.setBrush(Qt::NoBrush);
            p.drawArc(QRectF(5, 2.5, 6, 7), 0, 180 * 16);
            p.drawLine(QPointF(5, 6), QPointF(5, 8));
            p.drawLine(QPointF(11, 6), QPointF(11, 8));
            p.setPen(QColor(90, 90, 90));
            p.setBrush(QColor(160, 160, 160));
            p.drawRect(QRectF(3.5, 7.5, 9, 6));
            break;
        default:  // an editable value: a green pencil
            p.setPen(QPen(kEditableColour, 1));
            p.setBrush(QColor(90, 180, 90));
            QPainterPath pencil;
            pencil.moveTo(2, 14);
            pencil.lineTo(3, 10.5);
            pencil.lineTo(11, 2.5);
            pencil.lineTo(13.5, 5);
            pencil.lineTo(5.5, 13);
            pencil.closeSubpath();
            p.drawPath(pencil);
            break;
    }
    return QIcon(pixmap);
}

}  // namespace

TPropModel::TPropModel(QObject* parent)
    : QAbstractItemModel(parent),
      groupIcon_(DrawIcon(0)),
      readOnlyIcon_(DrawIcon(1)),
      editableIcon_(DrawIcon(2)) {}

QString TPropModel::DateFormat() {
    QString format = PickerDateFormat();
    // Two-digit years would be read back in the wrong century.
    if (!format.contains(QLatin1String("yyyy"))) format.replace(QLatin1String("yy"), QLatin1String("yyyy"));
    return format;
}

QString TPropModel::TimeFormat(std::uint8_t kind) {
    // Only pkShortTime has a fixed format; every other kind uses the system's short time format.
    return kind == pkShortTime ? QStringLiteral("HH:mm") : QLocale::system().timeFormat(QLocale::ShortFormat);
}

void TPropModel::SetTitles(const QString& caption, const QString& value) {
    titles_[0] = caption;
    titles_[1] = value;
    emit headerDataChanged(Qt::Horizontal, 0, 1);
}

void TPropModel::Rebuild(const TarrayRootLevel* levels) {
    beginResetModel();
    // The levels are referenced, not copied: they must outlive the model's use of them until the
    // next Rebuild, which is why TpropEditFr rebuilds with nullptr before clearing or freeing
    // them.
    levels_ = levels;
    rows_.clear();
    if (levels) {
        // Date rows start from today's date in DateFormat, not from the stored value.
        const QString today = QLocale::system().toString(QDate::currentDate(), DateFormat());
        for (const TrootLevel& level : *levels) {
            std::vector<Row>& group = rows_.emplace_back();
            for (const TpropTreeEl& el : level.props)
                group.push_back({el.kind, el.kind == pkDate ? today : el.value, false, el.choices});
        }
    }
    endResetModel();
}

void TPropModel::SetEditable(bool on) {
    // An unchanged mode emits nothing, so nothing is repainted.
    if (editable_ == on) return;
    editable_ = on;
    // Colours, hints and flags of every property depend on it.
    for (int g = 0; g < int(rows_.size()); ++g)
        if (!rows_[g].empty())
            emit dataChanged(index(0, 0, index(g, 0)), index(int(rows_[g].size()) - 1, 1, index(g, 0)));
}

void TPropModel::SetKind(int g, int p, std::uint8_t kind) {
    if (g < 0 || g >= int(rows_.size()) || p < 0 || p >= int(rows_[g].size())) return;
    // The same kind again emits no dataChanged.
    if (rows_[g][p].kind == kind) return;
    rows_[g][p].kind = kind;
    const QModelIndex group = index(g, 0);
    emit dataChanged(index(p, 0, group), index(p, 1, group));
}

const TPropModel::Row* TPropModel::RowAt(const QModelIndex& index) const {
    // An internal id of 0 marks a group, so group indexes give nullptr here.
    if (!index.isValid() || index.internalId() == 0) return nullptr;
    const int g = GroupOf(index);
    // An index whose group or row lies beyond the current rows also gives nullptr.
    if (g >= int(rows_.size()) || index.row() >= int(rows_[g].size())) return nullptr;
    return &rows_[g][index.row()];
}

bool TPropModel::TakeEdit(const QModelIndex& index, const QString& text) {
    if (!RowAt(index)) return false;
    Row& row = rows_[GroupOf(index)][index.row()];
    // An unchanged text neither marks the row modified nor emits edited, and returns false.
    if (row.text == text) return false;
    row.text = text;
    // The mark makes both columns bold (FontRole) until the next Rebuild.
    row.modified = true;
    emit dataChanged(index.siblingAtColumn(0), index.siblingAtColumn(1));
    // TpropEditFr uses the group and property numbers to write the text into its levels.
    emit edited(GroupOf(index), index.row(), text);
    return true;
}

QModelIndex TPropModel::index(int row, int column, const QModelIndex& parent) const {
    if (row < 0 || column < 0 || column > 1) return {};
    // Groups carry internal id 0.
    if (!parent.isValid())
        return row < int(rows_.size()) ? createIndex(row, column, quintptr(0)) : QModelIndex();
    if (parent.internalId() != 0) return {};
    const int g = parent.row();
    if (g >= int(rows_.size()) || row >= int(rows_[g].size())) return {};
    // The id g + 1 keeps 0 free for groups: property 3 of group 0 gets row 3 with id 1, and
    // parent() rebuilds the group index from that id.
    return createIndex(row, column, quintptr(g + 1));
}

QModelIndex TPropModel::parent(const QModelIndex& child) const {
    if (!child.isValid() || child.internalId() == 0) return {};
    // A property's parent is its group's row in column 0.
    return createIndex(GroupOf(child), 0, quintptr(0));
}

int TPropModel::rowCount(const QModelIndex& parent) const {
    if (!parent.isValid()) return int(rows_.size());
    // Only column 0 of a group has children; properties and the value column have none.
    if (parent.internalId() != 0 || parent.column() != 0 || parent.row() >= int(rows_.size())) return 0;
    return int(rows_[parent.row()].size());
}

int TPropModel::columnCount(const QModelIndex&) const {
    return 2;
}

QVariant TPropModel::data(const QModelIndex& index, int role) const {
    // Nothing shows before a Rebuild with levels, or after Rebuild(nullptr).
    if (!index.isValid() || !levels_) return {};
    const Row* row = RowAt(index);
    const bool value = index.column() == kValueColumn;
    if (!row) {  // a group
        if (index.row() >= int(levels_->size())) return {};
        if (role == Qt::DisplayRole && !value) return (*levels_)[index.row()].caption;
        if (role == Qt::DecorationRole && !value) return groupIcon_;
        return {};
    }
    const bool hasEditor = HasEditor(row->kind);
    switch (role) {
        case Qt::DisplayRole:
            if (!value) return (*levels_)[GroupOf(index)].props[index.row()].caption;
            // A password is masked only for display; EditRole still hands the editor the real
            // text.
            return row->kind == pkPassword ? QStringLiteral("****") : row->text;
        case Qt::EditRole:
            return value ? row->text : QVariant();
        case Qt::DecorationRole:
            if (value) return {};
            return hasEditor ? editableIcon_ : readOnlyIcon_;
        case Qt::FontRole: {
            // The font is bold for a modified row and underlined on the value of a kind that has
            // an editor, e.g. a modified text value is both.
            if (!row->modified && !(value && hasEditor)) return {};
            QFont font;
            font.setBold(row->modified);
            font.setUnderline(value && hasEditor);
            return font;
        }
        case Qt::ForegroundRole:
            // Editable values turn green only while advanced mode is on.
            if (value && hasEditor && editable_) return kEditableColour;
            return {};
        case Qt::ToolTipRole:
            // An editable kind shown while advanced mode is off gets the lock hint as its tooltip.
            if (hasEditor && !editable_) return TpropEditFr::LockedHint();
            return {};
        default:
            return {};
    }
}

QVariant TPropModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < 2)
        return titles_[section];
    return {};
}

Qt::ItemFlags TPropModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    const Row* row = RowAt(index);
    // A cell is editable only in the value column, in advanced mode, and for a kind that has an
    // editor; TpropEditFr::EditNode checks this flag before opening an editor.
    if (row && editable_ && index.column() == kValueColumn && HasEditor(row->kind)) f |= Qt::ItemIsEditable;
    return f;
}

}  // namespace quillo
