// The screenshot tool is made only when the environment asks for pictures, and it works the pages
// through their accessors: asked to poll, it switches the current measurement mode on.

#include <QtTest>
#include <memory>

#include "common/TestFiles.h"
#include "ui/current/CurrMeasureFr.h"
#include "ui/main/MainForm.h"
#include "ui/screenshots/ScreenshotMode.h"
#include "ui/support/ProgramSandbox.h"

namespace quillo {

// Each row sets or leaves unset the two environment variables, builds a main form, and checks two
// things: whether FromEnvironment returned a tool and whether the current view's measurement mode
// is checked.
class ScreenshotModeTest : public QObject {
    Q_OBJECT
    std::unique_ptr<testutil::TempDir> home_;

private slots:
    void init() {
        home_ = std::make_unique<testutil::TempDir>("screenshots-");
        // Each row gets its own temporary directory, handed to the session before any form is
        // built.
        testutil::UsePrivateSession(home_->path());
    }
    void cleanup() {
        // Cleared after every row, so a variable set by one row is not seen by FromEnvironment in
        // the next.
        qunsetenv("QUILLO_SCREENSHOT_DIR");
        qunsetenv("QUILLO_SCREENSHOT_POLL");
        home_.reset();
    }

    void madeOnlyWhenAsked_data() {
        QTest::addColumn<bool>("dir");  // $QUILLO_SCREENSHOT_DIR set
        QTest::addColumn<bool>("poll");
        QTest::addColumn<bool>("made");
        QTest::addColumn<bool>("measuring");
        // Polling alone, without a picture directory, yields no tool and leaves measuring off;
        // only the third row switches it on.
        QTest::newRow("not asked, poll alone does nothing") << false << true << false << false;
        QTest::newRow("pictures") << true << false << true << false;
        QTest::newRow("pictures, polled") << true << true << true << true;
    }
    void madeOnlyWhenAsked() {
        QFETCH(bool, dir);
        QFETCH(bool, poll);
        QFETCH(bool, made);
        QFETCH(bool, measuring);
        if (dir)
            qputenv("QUILLO_SCREENSHOT_DIR", QByteArray::fromStdString((home_->path() / "shots").string()));
        if (poll) qputenv("QUILLO_SCREENSHOT_POLL", "1");
        TMainForm form;
        // The two null arguments are passed as they stand; between rows only the environment set
        // above differs.
        const auto tool = TScreenshotMode::FromEnvironment(form, nullptr, nullptr);
        QCOMPARE(tool != nullptr, made);
        QCOMPARE(form.CurrentView()->CurrentMeasurementChecked(), measuring);
    }
};

}  // namespace quillo

QTEST_MAIN(quillo::ScreenshotModeTest)
#include "ScreenshotModeTest.moc"
