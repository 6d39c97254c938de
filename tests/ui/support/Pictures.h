#pragma once

// Pictures of windows that tests leave for reviewers and the documentation.

#include <QApplication>
#include <QDir>
#include <QString>
#include <QTest>
#include <QWidget>

namespace quillo::testutil {

// Saves the window as it is now shown as dir/name.png (dir made when missing); the current test
// fails when the picture cannot be written.
inline void SavePicture(QWidget& window, const QString& dir, const QString& name) {
    QApplication::processEvents();
    QDir().mkpath(dir);
    QVERIFY(window.grab().save(QDir(dir).filePath(name + ".png")));
}

}  // namespace quillo::testutil
