/*
 * When QUILLO_SCREENSHOT_DIR names a folder, a 250 ms timer polls until the main window is
 * visible. With QUILLO_SCREENSHOT_WAIT=values it also waits until new readings have arrived. It
 * then runs once: it saves every page, the event-log view and the splash as PNG files, writes the
 * current-value table as text and a done marker, and can close the window.
 */
#include "ScreenshotMode.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QTreeView>

#include "MainForm.h"
#include "ui/current/CurrMeasureFr.h"
#include "ui/events/StatusLogFr.h"

namespace quillo {

TScreenshotMode::TScreenshotMode(TMainForm& form, QWidget* splash)
    : form_(form), splash_(splash), timer_(this) {
    dir_ = qEnvironmentVariable("QUILLO_SCREENSHOT_DIR");
    // With no folder the timer never starts, so the mode does nothing.
    if (dir_.isEmpty()) return;
    waitValues_ = qEnvironmentVariable("QUILLO_SCREENSHOT_WAIT") == QLatin1String("values");
    close_ = qEnvironmentVariable("QUILLO_SCREENSHOT_CLOSE") == QLatin1String("1");
    if (qEnvironmentVariable("QUILLO_SCREENSHOT_POLL") == QLatin1String("1")) {
        if (auto* box = form_.CurrentView()->findChild<QCheckBox*>(QStringLiteral("DoMeasureCB")))
            box->setChecked(true);
    }
    connect(&form_, &TMainForm::measurementUpdated, this, [this] { updated_ = true; });
    connect(&timer_, &QTimer::timeout, this, &TScreenshotMode::Check);
    timer_.start(250);
}

void TScreenshotMode::Check() {
    if (taken_ || !form_.isVisible() || (waitValues_ && !updated_)) return;
    taken_ = true;
    timer_.stop();
    TakeAll();
    // close() sends a close event, which the window passes to its close handler.
    if (close_) form_.close();
}

bool TScreenshotMode::TakeAll() {
    QDir().mkpath(dir_);
    const QDir dir(dir_);
    bool ok = true;
    QWidget* before = nullptr;
    for (const auto& [name, page] : form_.Pages()) {
        // The last visible entry in the list is remembered and shown again after the pictures.
        if (page->isVisible()) before = page;
    }
    for (const auto& [name, page] : form_.Pages()) {
        form_.ShowPage(page);
        QApplication::processEvents();
        // The save runs before the &&, so a failed picture does not stop the rest.
        ok = form_.grab().save(dir.filePath(name + QStringLiteral(".png"))) && ok;
    }
    // The current values with the event log opened below them, as after an alarm.
    if (TstatusLogFr* log = form_.StatusLog()) {
        const bool wasVisible = log->LogVisible();
        form_.ShowPage(form_.CurrentView());
        log->ShowLog(true);
        QApplication::processEvents();
        ok = form_.grab().save(dir.filePath(QStringLiteral("event-log.png"))) && ok;
        log->ShowLog(wasVisible);
        QApplication::processEvents();
    }
    if (before) form_.ShowPage(before);
    if (splash_) ok = splash_->grab().save(dir.filePath(QStringLiteral("splash.png"))) && ok;

    QFile list(dir.filePath(QStringLiteral("current-measurement.txt")));
    if (auto* view = form_.CurrentView()->findChild<QTreeView*>(QStringLiteral("VST"));
        view && view->model() && list.open(QIODevice::WriteOnly)) {
        const QAbstractItemModel* m = view->model();
        for (int r = 0; r < m->rowCount(); ++r) {
            QStringList cells;
            for (int c = 0; c < m->columnCount(); ++c) cells << m->index(r, c).data().toString();
            list.write((cells.join(QLatin1Char('\t')) + QLatin1Char('\n')).toUtf8());
        }
        list.close();
    } else {
        ok = false;
    }
    QFile done(dir.filePath(QStringLiteral("done")));
    // The empty done file is written last, even after a failure, so a watcher knows the run has
    // ended.
    ok = done.open(QIODevice::WriteOnly) && ok;
    return ok;
}

}  // namespace quillo
