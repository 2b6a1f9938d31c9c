#include "settings/settings_file.h"
#include "support/folder_tree.h"
#include "support/test_main.h"

#include <QDir>
#include <QProcess>
#include <QRandomGenerator>
#include <QThread>

namespace tst_crash_safe_save {

using namespace ozmarel;

constexpr int kKills = 40;
constexpr int kLongestWaitMicroseconds = 30'000;

std::vector<ModRecord> numbered_records(const QString &prefix, int count)
{
    std::vector<ModRecord> records;
    for (int i = 0; i < count; ++i)
        records.push_back(ModRecord::make(QStringLiteral("%1 mod %2").arg(prefix).arg(i),
                                          QStringLiteral("/mods/%1-%2.zip").arg(prefix).arg(i),
                                          QStringLiteral("2026-01-02 03:04")));
    return records;
}

QStringList files_in(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
}

// A process saving the settings file is killed at random moments; whatever moment
// it dies at, the file is whole and holds what one of its saves wrote.
class CrashSafeSaveTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void killed_saves_leave_a_whole_file()
    {
        const QString saver = qEnvironmentVariable("OZMAREL_SAVE_LOOP");
        QVERIFY2(QFileInfo(saver).isExecutable(), "OZMAREL_SAVE_LOOP names no program");
        const QString home = fresh_home();
        const QString target = home + QStringLiteral("/.config/ozmarel.json");
        const QString first = home + QStringLiteral("/sets/first.json");
        const QString second = home + QStringLiteral("/sets/second.json");
        // Different lengths, so a file cut short or mixed from both cannot pass.
        const auto old_records = numbered_records(QStringLiteral("Old"), 300);
        QVERIFY(save_settings(first, old_records, QStringLiteral("/games/old")));
        QVERIFY(save_settings(second, numbered_records(QStringLiteral("New"), 700), std::nullopt));
        QVERIFY(save_settings(target, old_records, QStringLiteral("/games/old")));
        const QList<QByteArray> whole_files{read_file(first), read_file(second)};
        // What a save killed on a system without unnamed temporary files leaves.
        QVERIFY(write_file(target + QStringLiteral(".Xq3vTz"), whole_files[1].left(5000)));

        const quint32 seed = QRandomGenerator::global()->generate();
        qInfo("kill moments drawn with seed %u", seed);
        QRandomGenerator moments(seed);
        for (int kill = 0; kill < kKills; ++kill) {
            QProcess process;
            process.start(saver, {target, first, second});
            QVERIFY2(process.waitForReadyRead(60'000), qPrintable(process.readAllStandardError()));
            QThread::usleep(moments.bounded(kLongestWaitMicroseconds));
            process.kill();
            QVERIFY(process.waitForFinished(60'000));
            QCOMPARE(process.exitStatus(), QProcess::CrashExit);

            // The next start of the program reads it, temporary files or not.
            QVERIFY2(whole_files.contains(read_file(target)),
                     qPrintable(QStringLiteral("after kill %1 the file holds neither save").arg(kill + 1)));
            const auto loaded = load_settings(target);
            QVERIFY2(loaded, qPrintable(loaded.error()));
            QVERIFY(!QFileInfo::exists(target + QStringLiteral(".bad")));
        }

        // Whatever the killed saves left beside it, the next save and load work.
        const QStringList left_beside = files_in(QFileInfo(target).path());
        qInfo("files beside the settings file after %d kills: %lld", kKills, qlonglong(left_beside.size() - 2));
        const auto latest = numbered_records(QStringLiteral("Latest"), 3);
        QVERIFY(save_settings(target, latest, QStringLiteral("/games/latest")));
        const auto loaded = load_settings(target);
        QVERIFY2(loaded, qPrintable(loaded.error()));
        QCOMPARE(settings_to_bytes(loaded->mods, loaded->fnv_path),
                 settings_to_bytes(latest, QStringLiteral("/games/latest")));
    }
};

OZMAREL_TEST_MAIN(CrashSafeSaveTest)

} // namespace tst_crash_safe_save

#include "tst_crash_safe_save.moc"
