#pragma once

// What the tests of the devices page and of the windows that hold it share: a configuration on a
// fresh data directory (a real main.mdb), loggers of the built-in types with names of our own, a
// UI link that records the messages and refreshes the page as the main window does, and the lookup
// of the property editor's rows.

#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>
#include <QTreeView>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/TestFiles.h"
#include "model/Bundle.h"
#include "model/TypeCatalog.h"
#include "model/UiLink.h"
#include "ui/props/PropEditFr.h"
#include "ui/support/ModalAnswer.h"

namespace quillo::testutil {

// Stands in for the main window: records every message and, like the main window, rebuilds the
// device tree when the configuration changed.
class PageLink : public TRecordingUiLink {
public:
    std::function<void()> onConfigChanged;
    void ConfigChanged(TMainDBParamsV4* bundle) override {
        TRecordingUiLink::ConfigChanged(bundle);
        if (onConfigChanged) onConfigChanged();
    }
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const Message& m : Messages()) names.push_back(m.name);
        return names;
    }
};

class DevicesConfig {
public:
    DevicesConfig() : types_(TTypeListV4::BuildTypes()) {}

    // A fresh main.mdb; false when it could not be created.
    bool Open() {
        bundle_ = std::make_unique<TMainDBParamsV4>(*types_, dir_.path().string() + "/", false);
        return bundle_->OpenOrCreate() == TMainDBParamsV4::OpenResult::Created;
    }
    // The same data directory read anew, as the next program start sees it.
    std::unique_ptr<TMainDBParamsV4> Reload() const {
        auto again = std::make_unique<TMainDBParamsV4>(*types_, dir_.path().string() + "/", false);
        if (again->OpenOrCreate() != TMainDBParamsV4::OpenResult::Opened || again->LoadAll() != 0)
            return nullptr;
        return again;
    }
    TMainDBParamsV4& Bundle() { return *bundle_; }
    std::filesystem::path Directory() const { return dir_.path(); }
    void Close() { bundle_.reset(); }

    // A stored logger of a built-in family with the given inputs, named name, whose channels are
    // named by the caller's list (units alternate °C and %).
    TUnitV4& AddDevice(const std::string& name, int inputs, int address,
                       const std::vector<std::string>& channels) {
        TUnitV4& device = bundle_->Units().AddFromTypeWord((inputs << 8) | 0x7A, address);
        device.SetName(name);
        const auto all = device.Inputs(true, true);
        for (std::size_t i = 0; i < all.size() && i < channels.size(); ++i) {
            all[i]->SetName(channels[i]);
            all[i]->SetUnit(i % 2 ? "%" : "°C");
        }
        device.Store();
        return device;
    }

private:
    std::unique_ptr<TTypeListV4> types_;
    TempDir dir_{"quillo-ui-devices-"};
    std::unique_ptr<TMainDBParamsV4> bundle_;
};

inline void Answer(ModalAnswers& answers, const char* objectName, QMessageBox::StandardButton button) {
    answers.Expect(objectName, [button](QWidget* w) { static_cast<QMessageBox*>(w)->done(button); });
}

// The value cell of property p in group g of the property editor.
inline QModelIndex ValueCell(TpropEditFr& editor, int g, int p) {
    QAbstractItemModel* model = editor.Tree()->model();
    return model->index(p, 1, model->index(g, 0));
}

inline QString Value(TpropEditFr& editor, int g, int p) {
    return ValueCell(editor, g, p).data().toString();
}

inline QLineEdit* OpenTextEditor(TpropEditFr& editor) {
    for (QLineEdit* line : editor.Tree()->viewport()->findChildren<QLineEdit*>())
        if (line->isVisible()) return line;
    return nullptr;
}

// Types text into the value of property p of group g as a user does: the row is selected, its
// editor opens, the old text is replaced, Enter takes it over and goes on to the next row.
inline bool TypeValue(TpropEditFr& editor, int g, int p, const QString& text) {
    editor.Tree()->setCurrentIndex(ValueCell(editor, g, p));
    QLineEdit* line = nullptr;
    if (!QTest::qWaitFor([&] { return (line = OpenTextEditor(editor)) != nullptr; })) return false;
    line->selectAll();
    QTest::keyClick(line, Qt::Key_Delete);
    QTest::keyClicks(line, text);
    QTest::keyClick(line, Qt::Key_Return);
    // The key reaches the tree as a posted event, before anything the user does next.
    QCoreApplication::processEvents();
    return true;
}

}  // namespace quillo::testutil
