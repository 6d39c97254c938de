// The desktop program's start that cannot go on: the message box comes above the stay-on-top
// splash (which goes first), says the real reason (a directory that cannot be made, one that
// another program holds, named with its process), and the program ends with a status other than 0.

#include <unistd.h>

#include <QAbstractButton>
#include <QMessageBox>
#include <QtTest>
#include <filesystem>
#include <fstream>
#include <memory>

#include "app/InstanceGuard.h"
#include "app/LogicObj.h"
#include "common/TestFiles.h"
#include "ui/main/SplashScreenForm.h"
#include "ui/program/DesktopProgram.h"
#include "ui/support/ModalAnswer.h"
#include "ui/support/ProgramSandbox.h"

namespace quillo {

namespace fs = std::filesystem;

class StartFailureTest : public QObject {
    Q_OBJECT
    std::unique_ptr<testutil::TempDir> root_;

private slots:
    void initTestCase() {
        root_ = std::make_unique<testutil::TempDir>("quillo-start-");
        testutil::UsePrivateSession(root_->path());
        std::ofstream(root_->path() / "file") << "not a directory";
        fs::create_directories(root_->path() / "held");
    }
    void cleanupTestCase() { root_.reset(); }

    void theReasonIsShownAboveTheSplash_data() {
        QTest::addColumn<QString>("option");  // -b's value; empty: a bad command line
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("text");  // the text's start
        QTest::addColumn<int>("status");
        const QString dir = QString::fromStdString(root_->path().string());
        QTest::newRow("bad command line") << QString() << "Improper command line parameters"
                                          << "Parametry:" << 2;
        QTest::newRow("directory cannot be made")
            << dir + "/file/bases"
            << "Quillo Soft"
            << "Cannot create the data directory " + dir + "/file/bases/: " << 1;
        QTest::newRow("directory held by another program")
            << dir + "/held"
            << "Quillo Soft"
            << QString("The data directory %1/held/ is in use by ui_start_test (process %2).\n")
                   .arg(dir)
                   .arg(getpid())
            << 3;
    }
    void theReasonIsShownAboveTheSplash() {
        QFETCH(QString, option);
        QFETCH(QString, caption);
        QFETCH(QString, text);
        QFETCH(int, status);
        // This process holds the directory, as quillo-cli or a desktop program under another
        // runtime folder does: no socket answers.
        TInstanceGuard holder;
        std::string error;
        QCOMPARE(holder.Acquire((root_->path() / "held").string(), error, false),
                 TInstanceGuard::Result::Acquired);

        testutil::ModalAnswers answers;
        const TDesktopProgram* running = nullptr;
        bool splashUp = true;
        QString shownCaption, shownText;
        answers.Expect("Message", [&](QWidget* w) {
            auto* box = qobject_cast<QMessageBox*>(w);
            splashUp = running && running->Splash().isVisible();
            shownCaption = box->windowTitle();
            shownText = box->text();
            box->button(QMessageBox::Ok)->click();
        });
        std::vector<std::string> args = {"-bases"};
        if (!option.isEmpty()) args = {"-b", option.toStdString()};
        TDesktopProgram program(args, {0});
        QVERIFY(program.Splash().isVisible());
        running = &program;
        QTRY_COMPARE_WITH_TIMEOUT(answers.Seen().size(), std::size_t(1), 20000);
        QVERIFY(!splashUp);
        QCOMPARE(shownCaption, caption);
        QVERIFY2(shownText.startsWith(text), qPrintable(shownText));
        QTRY_COMPARE_WITH_TIMEOUT(program.Logic().GetState(), TLogicObj::State::Finished, 20000);
        QCOMPARE(program.ExitStatus(), status);
    }
};

}  // namespace quillo

QTEST_MAIN(quillo::StartFailureTest)
#include "StartFailureTest.moc"
