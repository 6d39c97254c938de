// The quillo program as a process: a signal ends it in the controller's order with exit status
// 0, a second start on the same directory hands over to the first and ends, a directory held by
// another program ends it with status 3, and quillo-cli makes the advanced-mode password setting.

#include <signal.h>
#include <stdlib.h>

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSettings>
#include <QTest>
#include <filesystem>
#include <memory>

#include "app/InstanceGuard.h"
#include "common/TestFiles.h"
#include "core/PasswordHash.h"
#include "model/Bundle.h"
#include "model/TypeCatalog.h"

namespace quillo {

namespace fs = std::filesystem;

class ProgramTest : public QObject {
    Q_OBJECT
    std::unique_ptr<testutil::TempDir> root_;

    QProcessEnvironment Environment(const QString& shots) const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("XDG_CONFIG_DIRS", "/nonexistent");
        env.insert("XDG_CONFIG_HOME", QString::fromStdString((root_->path() / "config").string()));
        env.insert("XDG_RUNTIME_DIR", QString::fromStdString((root_->path() / "run").string()));
        env.insert("QUILLO_SCREENSHOT_DIR", shots);
        return env;
    }
    QString Path(const char* name) const { return QString::fromStdString((root_->path() / name).string()); }

private slots:
    void init() {
        root_ = std::make_unique<testutil::TempDir>("program-");
        fs::create_directories(root_->path() / "run");
    }
    void cleanup() { root_.reset(); }

    void aSignalShutsDownInOrderAndExitsZero_data() {
        QTest::addColumn<int>("signalNumber");
        QTest::newRow("SIGTERM") << SIGTERM;
        QTest::newRow("SIGINT") << SIGINT;
    }
    void aSignalShutsDownInOrderAndExitsZero() {
        QFETCH(int, signalNumber);
        {
            // Installed, no port: the program goes straight into the measuring phase.
            auto types = TTypeListV4::BuildTypes();
            fs::create_directories(root_->path() / "data");
            TMainDBParamsV4 b(*types, (root_->path() / "data").string() + "/", false);
            QVERIFY(b.OpenOrCreate() != TMainDBParamsV4::OpenResult::Failed);
            QCOMPARE(b.LoadAll(), 0);
            QCOMPARE(b.Params().Store("WasInstall", "1"), 0);
        }
        QProcess first;
        first.setProcessEnvironment(Environment(Path("shots1")));
        first.start(QUILLO_BIN, {"-b", Path("data")});
        QVERIFY(first.waitForStarted());
        // The pictures are taken once the main window is shown, after the splash's 3 s.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(Path("shots1") + "/done"), 30000);
        QVERIFY(QFile::exists(Path("shots1") + "/info.png"));

        // A second start on the same directory (spelt differently) ends at once, successfully,
        // without a window of its own.
        QProcess second;
        second.setProcessEnvironment(Environment(Path("shots2")));
        second.start(QUILLO_BIN, {"-b", Path("data") + "/./"});
        QVERIFY(second.waitForFinished(30000));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        QVERIFY(!QFile::exists(Path("shots2") + "/done"));
        QCOMPARE(first.state(), QProcess::Running);

        ::kill(static_cast<pid_t>(first.processId()), signalNumber);
        QVERIFY(first.waitForFinished(30000));
        QCOMPARE(first.exitStatus(), QProcess::NormalExit);
        QCOMPARE(first.exitCode(), 0);
        // The port control's closing stored the window placement on its way out.
        QSettings placement(Path("config") + "/ZTR/quillo.conf", QSettings::IniFormat);
        QCOMPARE(placement.value("WINSIZEX").toInt(), 644);
    }

    // A directory held by a program that does not answer on the socket (quillo-cli, a desktop
    // program under another runtime folder): said on standard error at once (and in a box), and
    // the program ends with status 3, also when a signal closes the box.
    void aDirectoryHeldByAnotherProgramEndsWithThree() {
        fs::create_directories(root_->path() / "data");
        TInstanceGuard holder;
        std::string error;
        QCOMPARE(holder.Acquire(Path("data").toStdString(), error, false), TInstanceGuard::Result::Acquired);
        QProcess program;
        program.setProcessEnvironment(Environment(Path("shots")));
        program.start(QUILLO_BIN, {"-b", Path("data")});
        QVERIFY(program.waitForStarted());
        const QString expected =
            QString("quillo: The data directory %1/ is in use by ui_program_test (process %2).")
                .arg(Path("data"))
                .arg(QCoreApplication::applicationPid());
        QByteArray err;
        QTRY_VERIFY_WITH_TIMEOUT((err += program.readAllStandardError()).contains(expected.toUtf8()), 30000);
        ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
        QVERIFY(program.waitForFinished(30000));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 3);
        QVERIFY(!QFile::exists(Path("shots") + "/done"));
    }

    void cliMakesThePasswordSetting() {
        QProcess cli;
        cli.start(QUILLO_CLI_BIN, {"password-hash"});
        QVERIFY(cli.waitForStarted());
        cli.write("a new secret\n");
        cli.closeWriteChannel();
        QVERIFY(cli.waitForFinished(30000));
        QCOMPARE(cli.exitCode(), 0);
        const std::string value = cli.readAllStandardOutput().trimmed().toStdString();
        QVERIFY(CheckPassword("a new secret", value));
        QVERIFY(!CheckPassword("kop bramel", value));
    }
};

}  // namespace quillo

QTEST_GUILESS_MAIN(quillo::ProgramTest)
#include "ProgramTest.moc"
