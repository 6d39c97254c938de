// The status bar's archive line: what a worker's forwarder state shows, through the UI link.

#include <QLabel>
#include <QTest>
#include <memory>
#include <thread>

#include "app/MeasureLog.h"
#include "common/TestFiles.h"
#include "model/UiLink.h"
#include "ui/link/QtUiLink.h"
#include "ui/main/MainForm.h"
#include "ui/support/DevicesFixture.h"
#include "ui/support/ProgramSandbox.h"

namespace quillo {

class ArchiveLineTest : public QObject {
    Q_OBJECT
    std::unique_ptr<testutil::TempDir> home_;

private slots:
    void init() {
        home_ = std::make_unique<testutil::TempDir>("archiveline-");
        testutil::UsePrivateSession(home_->path());
    }
    void cleanup() { home_.reset(); }

    void theLineFollowsTheForwarder() {
        TMainForm form;
        TQtUiLink link(form);
        form.SetLink(&link);
        QLabel* line = form.ArchiveLine();
        QVERIFY(line);
        QCOMPARE(line->parentWidget()->objectName(), QStringLiteral("StatusBar"));
        QVERIFY(line->isHidden());

        struct Case {
            TArchiveStatus status;
            QString text;  // empty: hidden
        };
        const Case cases[] = {
            {{.active = true, .reachable = true, .counted = true, .waiting = 2, .error = {}},
             QStringLiteral("Archive: 2 records waiting")},
            {{.active = true, .reachable = true, .counted = true, .waiting = 0, .error = {}},
             QStringLiteral("Archive: all records sent")},
            {{.active = true,
              .reachable = false,
              .counted = true,
              .waiting = 1,
              .error = "connection refused"},
             QStringLiteral("Archive server unreachable: 1 record waiting")},
            {{}, QString()},
        };
        for (const Case& c : cases) {
            // From a worker, as the forwarder tells it, with a state before it that the tick may skip.
            std::thread worker([&] {
                link.ArchiveStatus(
                    {.active = true, .reachable = true, .counted = true, .waiting = 999, .error = {}});
                link.ArchiveStatus(c.status);
            });
            worker.join();
            QTRY_COMPARE(line->isHidden(), c.text.isEmpty());
            QTRY_COMPARE(line->text(), c.text);
            QCOMPARE(line->toolTip(), QString::fromStdString(c.status.error));
        }

        // The controller frees the port control and the bundle after the detach: the line goes too.
        link.ArchiveStatus({.active = true, .reachable = true, .counted = true, .waiting = 0, .error = {}});
        QTRY_VERIFY(!line->isHidden());
        form.DetachCurrentView();
        QVERIFY(line->isHidden());
        link.Close();
    }

    // A page's stored change reaches the window through the link; the forwarder of the bound port
    // control runs a round for it (it sends the configuration) long before its own period.
    void configurationChangesWakeTheForwarder() {
        testutil::DevicesConfig config;
        QVERIFY(config.Open());
        TMainForm form;
        TQtUiLink link(form);
        form.SetLink(&link);
        auto measure = std::make_unique<TMeasureLog>(config.Bundle(), link, TMeasureLog::kCyclePeriod,
                                                     TMeasureLog::kResetPeriod, std::chrono::hours(1));
        QTRY_COMPARE(measure->Forwarder().Rounds(), std::uint64_t(1));
        for (std::uint64_t round = 2; round <= 3; ++round) {
            if (round == 2)
                link.ConfigChanged(&config.Bundle());
            else
                link.GroupsChanged(&config.Bundle());
            QTRY_COMPARE(measure->Forwarder().Rounds(), round);
        }
        form.DetachCurrentView();
        measure.reset();
        link.Close();
    }
};

}  // namespace quillo

QTEST_MAIN(quillo::ArchiveLineTest)
#include "ArchiveLineTest.moc"
