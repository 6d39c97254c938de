#pragma once

// The surroundings of a whole program run in a test: its window placement and single-instance
// socket stay inside the test's folder (XDG_CONFIG_HOME, XDG_RUNTIME_DIR below root), and the
// logger simulator answers a scenario on a pseudo-terminal. On a failure the current test fails
// (callers check QTest::currentTestFailed()).

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QtTest>
#include <filesystem>

namespace quillo::testutil {

// Window placement and the single-instance socket of the programs this process makes go below
// root from now on.
inline void UsePrivateSession(const std::filesystem::path& root) {
    std::filesystem::create_directories(root / "run");
    qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString((root / "config").string()));
    qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString((root / "run").string()));
}

// Starts simulator (the program simBin on scenario) and puts its pseudo-terminal's path in port.
inline void StartProgramSandbox(const std::filesystem::path& root, QProcess& simulator, const QString& simBin,
                                const QString& scenario, QString& port) {
    UsePrivateSession(root);
    simulator.start(simBin, {scenario});
    QVERIFY(simulator.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(simulator.canReadLine(), 10000);
    port = QString::fromUtf8(simulator.readLine()).trimmed();
    QVERIFY(port.startsWith("/dev/"));
}

}  // namespace quillo::testutil
