/*
 * Runs installations against a game folder made anew for each test and checks what is reported on
 * the way and what a cancel leaves behind. The first tests call install_mod_source directly, with
 * hooks that record progress and status and can ask it to stop. The window tests set a folder and
 * a source on a ModManager, call install_mod and look at its dialogs from timers that fire while
 * that call is still running. Downloads come from one HTTPS service, started once and cleared
 * before each test, so a test that downloads must offer its archive first.
 */
#include "install_progress.h"
#include "mod_manager.h"
#include "user_prompts.h"
#include "install/installer.h"
#include "support/folder_tree.h"
#include "support/https_service.h"
#include "support/window_test_main.h"
#include "support/zip_builder.h"

#include <QDir>
#include <QLabel>
#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>

#include <memory>

namespace tst_install_progress {

using namespace ozmarel;

struct Report {
    ProgressStage stage;
    QString item;
    qint64 done;
    qint64 total;
};

// A linear congruential generator with a fixed seed: each run gives the same bytes, and they
// hardly compress, so archives stay large. The quint32 arithmetic wraps modulo 2^32. The top byte
// is taken because the low bits of such a generator repeat after short periods. The first step
// gives x = 3554416254, so the first byte is 211.
QByteArray filler(int size)
{
    QByteArray bytes;
    bytes.reserve(size);
    for (quint32 x = 12345; bytes.size() < size;) {
        x = x * 1103515245u + 12345u;
        bytes.append(char(x >> 24));
    }
    return bytes;
}

// What a long installation shows while it runs, and what Cancel leaves behind.
class InstallProgressTest : public QObject {
    Q_OBJECT

    TestCertificates certificates_;
    // Built in initTestCase, since it needs the finished certificates. Declared after
    // certificates_, it is destroyed before them.
    std::unique_ptr<HttpsService> service_;
    QString game_;
    // In order of arrival, so back() is the latest report.
    QList<Report> reports_;
    QStringList statuses_;
    std::vector<ModRecord> records_;

    // Installs source, cancelling once a report satisfies stop_when.
    InstallReport install(const QString &source, const std::function<bool(const Report &)> &stop_when)
    {
        // Both progress hooks capture this local by reference, so they are valid only until
        // install returns.
        bool stop = false;
        InstallHooks hooks;
        hooks.status = [this](const QString &text) { statuses_ << text; };
        hooks.extract.progress.report = [&](ProgressStage stage, const QString &item, qint64 done, qint64 total) {
            reports_ << Report{stage, item, done, total};
            // Once set, stop stays set and stop_when is not asked again. An empty stop_when, as
            // extraction_reports_every_byte passes, means never cancel; it is tested first because
            // calling an empty std::function throws.
            stop = stop || (stop_when && stop_when(reports_.back()));
        };
        // A report cannot stop anything by itself: it sets the flag, and the installation learns
        // of it when it next calls this.
        hooks.extract.progress.cancelled = [&] { return stop; };
        // Saving the list is a stub that succeeds, so records_ in memory is all the tests have to
        // check.
        return install_mod_source(game_, source, records_, [] { return success(); }, hooks);
    }

    // Mod 7, "Big Mod", whose archive arrives slowly in pieces.
    void offer_slow_download(const QByteArray &archive, int pieces = 40)
    {
        service_->route("/v1/games/newvegas/mods/7.json",
                        CannedAnswer::json(R"({"name": "Big Mod", "download_url": ")" + service_->base()
                                           + R"(/big.zip"})"));
        CannedAnswer slow;
        slow.body = archive;
        slow.pieces = pieces;
        // 40 pieces at 100 ms make a download of about four seconds, 12 pieces one of about 1.2
        // seconds.
        slow.piece_interval_ms = 100;
        service_->route("/big.zip", slow);
    }

private Q_SLOTS:
    void initTestCase()
    {
        certificates_ = TestCertificates::make_trusted();
        QVERIFY2(certificates_.error.isEmpty(), qPrintable(certificates_.error));
        service_ = std::make_unique<HttpsService>(certificates_);
        QVERIFY(service_->start());
        serve_as_nexus(*service_, "progress-test-key");
    }

    // Qt Test calls this before each test function, and before each row of one with data.
    void init()
    {
        const QString home = fresh_home();
        game_ = home + QStringLiteral("/game");
        QDir().mkpath(game_);
        service_->clear();
        reports_.clear();
        statuses_.clear();
        records_.clear();
    }

    void extraction_reports_every_byte()
    {
        const QString archive = game_ + QStringLiteral("/a.zip");
        // The total is the unpacked size of the files: 3000000 + 0 for the folder + 2 = 3000002.
        // It must be the same from the first report on.
        QVERIFY(write_zip(archive, {{"one.esp", filler(3000000)}, {"two/", {}}, {"two/b.esp", "bb"}}));
        QVERIFY(install(archive, {}).installed());
        QVERIFY(!reports_.isEmpty());
        for (const Report &report : reports_) {
            QCOMPARE(report.stage, ProgressStage::Extraction);
            QCOMPARE(report.total, qint64(3000002));
        }
        QCOMPARE(reports_.back().item, QStringLiteral("two/b.esp"));
        QCOMPARE(reports_.back().done, qint64(3000002));
    }

    void cancel_during_extraction()
    {
        const QString archive = game_ + QStringLiteral("/a.zip");
        // first.esp stands before the file that triggers the cancel, so the tree compared below
        // also shows that a file already extracted does not stay.
        QVERIFY(write_zip(archive, {{"first.esp", "first"}, {"big.dds", filler(3000000)}, {"third.esp", "third"}}));
        QVERIFY(write_file(game_ + QStringLiteral("/Data/big.dds"), "older"));

        const InstallReport result =
            install(archive, [](const Report &report) { return report.item == QLatin1String("big.dds"); });

        QVERIFY(!result.installed());
        QCOMPARE(result.ended.kind(), FailureKind::Cancelled);
        QCOMPARE(result.ended.error(), QStringLiteral("Cancelled by user"));
        QCOMPARE(statuses_.back(), QStringLiteral("Status: Cancelled by user"));
        QCOMPARE(folder_tree(game_ + QStringLiteral("/Data")), (FolderTree{{"big.dds", "older"}}));
        QVERIFY(records_.empty());
    }

    void cancel_during_download()
    {
        offer_slow_download(filler(400000));
        QVERIFY(write_file(game_ + QStringLiteral("/Big Mod.zip"), "older archive"));

        const InstallReport result = install(QStringLiteral("7"), [](const Report &report) {
            // Waits for done > 0, so that the cancel falls after bytes have arrived.
            return report.stage == ProgressStage::Download && report.done > 0;
        });

        QCOMPARE(result.ended.error(), QStringLiteral("Cancelled by user"));
        QCOMPARE(statuses_, (QStringList{"Status: Downloading Big Mod...", "Status: Cancelled by user"}));
        QCOMPARE(reports_.front().total, qint64(400000));
        // Compares the whole game folder: a partial download left under another name would fail
        // here too.
        QCOMPARE(folder_tree(game_), (FolderTree{{"Big Mod.zip", "older archive"}}));
        QVERIFY(records_.empty());
    }

    void small_archive_shows_no_dialog()
    {
        const QString archive = game_ + QStringLiteral("/small.zip");
        QVERIFY(write_zip(archive, {{"s.esp", "s"}}));
        qputenv("HOME", QFile::encodeName(QFileInfo(game_).path()));
        ModManager window;
        window.fnv_path = game_;
        QStringList boxes;
        // Replaces the message box, which would otherwise wait for a click.
        window.prompts.information = [&](QWidget *, const QString &title, const QString &) { boxes << title; };
        window.input->setText(archive);
        window.install_mod();
        QCOMPARE(boxes, QStringList{"Success"});
        QVERIFY(window.findChildren<QProgressDialog *>().isEmpty());
    }

    // The dialog of a long download: what it shows, and its Cancel button.
    void dialog_shows_a_long_download_and_cancels_it()
    {
        offer_slow_download(filler(4000000));
        ModManager window;
        window.fnv_path = game_;
        window.show();
        QStringList boxes;
        window.prompts.critical = [&](QWidget *, const QString &title, const QString &text) {
            boxes << title + QLatin1Char('|') + text;
        };
        QString label;
        bool was_window_modal = false;
        // install_mod returns only when the installation has ended, so the look at the dialog is
        // scheduled beforehand and runs from the event loop meanwhile. 1500 ms falls well inside
        // the download of about four seconds. If there is no visible dialog by then, label stays
        // empty and the checks below fail.
        QTimer::singleShot(1500, this, [&] {
            const auto dialogs = window.findChildren<QProgressDialog *>();
            if (dialogs.size() != 1 || !dialogs.front()->isVisible())
                return;
            QProgressDialog *dialog = dialogs.front();
            // Copied out for checking later: the dialog is gone once install_mod returns, and a
            // failed QVERIFY in here would leave only the lambda.
            label = dialog->labelText();
            was_window_modal = dialog->windowModality() == Qt::WindowModal;
            const QString shots = qEnvironmentVariable("OZMAREL_SCREENSHOT_DIR");
            if (!shots.isEmpty())
                dialog->grab().save(shots + QStringLiteral("/progress-dialog.png"));
            for (QPushButton *button : dialog->findChildren<QPushButton *>())
                if (button->text() == QLatin1String("Cancel"))
                    button->click();
        });
        window.input->setText(QStringLiteral("7"));
        window.install_mod();

        QVERIFY2(label.startsWith(QStringLiteral("Downloading Big Mod\n")), qPrintable(label));
        // 4000000 / 1048576 is 3.81, shown as 3.8 MiB.
        QVERIFY2(label.contains(QStringLiteral(" of 3.8 MiB (")) && label.endsWith(QStringLiteral("/s)")),
                 qPrintable(label));
        QVERIFY(was_window_modal);
        // A cancel is no error: told on the status line only.
        QCOMPARE(window.status->text(), QStringLiteral("Status: Cancelled by user"));
        QCOMPARE(boxes, QStringList());
        QVERIFY(!QFileInfo::exists(game_ + QStringLiteral("/Big Mod.zip")));
        QVERIFY(window.findChildren<QProgressDialog *>().isEmpty()); // closed with the installation
    }

    // Installing mod 7 again downloads it again, then asks whether to replace
    // it: the question opens with the download's dialog closed, on top.
    void a_question_never_opens_under_the_progress_dialog()
    {
        offer_slow_download(build_zip({zip_member("big.ini", filler(300000), 0)}), 12);
        ModManager window;
        window.fnv_path = game_;
        window.show();
        window.prompts.information = [](QWidget *, const QString &, const QString &) {};
        window.prompts.reinstall = qt_dialogs().reinstall; // the real question
        bool progress_shown = false;
        QStringList questions; // how each question found the windows
        // A modal question runs its own event loop inside install_mod, and this timer keeps firing
        // there, so it can both inspect the question and answer it.
        QTimer poll;
        poll.setInterval(20);
        connect(&poll, &QTimer::timeout, this, [&] {
            for (QWidget *top : QApplication::topLevelWidgets()) {
                progress_shown = progress_shown || (qobject_cast<QProgressDialog *>(top) && top->isVisible());
                auto *box = qobject_cast<QMessageBox *>(top);
                if (!box || !box->isVisible())
                    continue;
                bool progress_visible = false;
                // Looks through all windows again, since the outer loop may not have come to the
                // progress dialog yet.
                for (QWidget *other : QApplication::topLevelWidgets())
                    progress_visible = progress_visible || (qobject_cast<QProgressDialog *>(other) && other->isVisible());
                questions << QStringLiteral("%1, %2").arg(
                    progress_visible ? QStringLiteral("progress shown") : QStringLiteral("no progress"),
                    QApplication::activeModalWidget() == box ? QStringLiteral("on top") : QStringLiteral("under"));
                // Closes the question without a choice, which lets install_mod go on and end as
                // cancelled. Its state has to be noted before this.
                box->reject();
            }
        });
        poll.start();
        window.input->setText(QStringLiteral("7"));
        window.install_mod();
        QCOMPARE(window.status->text(), QStringLiteral("Status: Installed Big Mod!"));
        // Forgets the first installation, so that the check below speaks for the second download
        // alone.
        progress_shown = false;
        window.input->setText(QStringLiteral("7"));
        window.install_mod();

        QVERIFY(progress_shown);
        // Exactly one entry: the first installation asked nothing, and the second asked once.
        QCOMPARE(questions, QStringList{"no progress, on top"});
        QCOMPARE(window.status->text(), QStringLiteral("Status: Cancelled by user"));
    }

    // Units step by 1024: 1000 is still below the first step, and 1536 / 1024 = 1.5. The 3 is
    // widened to qint64 before the shift because 3 * 2^30 does not fit in a 32-bit int.
    void byte_sizes_read_well_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("bytes") << qint64(1000) << "1000 bytes";
        QTest::newRow("KiB") << qint64(1536) << "1.5 KiB";
        QTest::newRow("GiB") << (qint64(3) << 30) << "3.0 GiB";
    }

    void byte_sizes_read_well()
    {
        QFETCH(qint64, bytes);
        QFETCH(QString, text);
        QCOMPARE(byte_size_text(bytes), text);
    }
};

OZMAREL_WINDOW_TEST_MAIN(InstallProgressTest)

} // namespace tst_install_progress

#include "tst_install_progress.moc"
