#include "archive/file_writer.h"
#include "archive/member_reader.h"
#include "support/folder_tree.h"
#include "support/test_main.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>

namespace tst_file_writer {

using ozmarel::BackgroundFileWriter;
using ozmarel::Status;

// Hands one file over as the extraction does, in pieces the size of the room
// given, and commits it.
Status put(BackgroundFileWriter &writer, const QString &target, const QByteArray &bytes,
           std::optional<quint32> crc = std::nullopt)
{
    writer.begin(target, QFileInfo(target).fileName(), crc);
    qint64 done = 0;
    while (done < bytes.size()) {
        const BackgroundFileWriter::Room room = writer.room(quint64(bytes.size() - done));
        const qint64 count = std::min<qint64>(room.size, bytes.size() - done);
        std::memcpy(room.bytes, bytes.constData() + done, size_t(count));
        writer.write(count);
        done += count;
    }
    writer.commit();
    return writer.failure();
}

// A member's bytes as the writing thread decodes them itself: in pieces of a
// few KiB, or a failure after the first piece.
class BytesReader : public ozmarel::MemberReader {
public:
    BytesReader(QByteArray bytes, QString name, bool fails)
        : bytes_(std::move(bytes)), name_(std::move(name)), fails_(fails)
    {
    }

    ozmarel::Result<qint64> read(char *buffer, qint64 capacity) override
    {
        if (fails_ && done_ > 0)
            return ozmarel::damaged_member(name_, QStringLiteral("invalid code"));
        const qint64 count = std::min<qint64>({capacity, 5000, bytes_.size() - done_});
        std::memcpy(buffer, bytes_.constData() + done_, size_t(count));
        done_ += count;
        return count;
    }

private:
    QByteArray bytes_;
    QString name_;
    bool fails_;
    qint64 done_ = 0;
};

// Hands one file over for the writing thread to decode, declaring its size.
Status put_decoded(BackgroundFileWriter &writer, const QString &target, const QByteArray &bytes,
                   qint64 declared_size, bool fails = false)
{
    const QString name = QFileInfo(target).fileName();
    writer.decode_there(target, name, std::make_shared<BytesReader>(bytes, name, fails), quint64(declared_size));
    return writer.failure();
}

// Hands one file over as staged already: written whole beside the targets
// first, then moved into place by the writing thread.
Status put_staged(BackgroundFileWriter &writer, const QString &staging, const QString &target,
                  const QByteArray &bytes)
{
    const QString staged = staging + QLatin1Char('/') + QFileInfo(target).fileName();
    if (!write_file(staged, bytes))
        return ozmarel::Failure{QStringLiteral("cannot stage ") + staged};
    writer.move_there(target, QFileInfo(target).fileName(), staged);
    return writer.failure();
}

// Small files mostly, and every seventh one larger than a buffer.
QByteArray contents(int index)
{
    const QByteArray text = QByteArray::number(index) + ' ';
    const int size = index % 7 == 3 ? int(BackgroundFileWriter::buffer_size()) * 2 + 5 : 100 + index * 13;
    return text.repeated(size / text.size() + 1).left(size);
}

class FileWriterTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void files_land_in_order_whole_data()
    {
        QTest::addColumn<bool>("some_decoded_there");
        QTest::addColumn<bool>("some_staged");
        QTest::newRow("caller decodes every file") << false << false;
        QTest::newRow("writer decodes every third file") << true << false;
        QTest::newRow("every fourth file moved from where it was staged") << false << true;
    }

    // Each file is whole under its name, a later one with the same name wins,
    // and no temporary file is left.
    void files_land_in_order_whole()
    {
        QFETCH(bool, some_decoded_there);
        QFETCH(bool, some_staged);
        QTemporaryDir root;
        FolderTree expected{{"a/", {}}, {"b/", {}}, {"staged/", {}}};
        QVERIFY(QDir(root.path()).mkpath(QStringLiteral("a")) && QDir(root.path()).mkpath(QStringLiteral("b"))
                && QDir(root.path()).mkpath(QStringLiteral("staged")));
        {
            BackgroundFileWriter writer;
            for (int i = 0; i < 60; ++i) {
                const QString name = QStringLiteral("%1/f%2").arg(i % 2 ? "a" : "b").arg(i % 25);
                const QString target = root.path() + QLatin1Char('/') + name;
                if (some_decoded_there && i % 3 == 0)
                    QVERIFY(put_decoded(writer, target, contents(i), contents(i).size()));
                else if (some_staged && i % 4 == 0)
                    QVERIFY(put_staged(writer, root.filePath(QStringLiteral("staged")), target, contents(i)));
                else
                    QVERIFY(put(writer, target, contents(i)));
                expected.insert(name, contents(i));
            }
            QVERIFY(writer.drain());
        }
        QCOMPARE(folder_tree(root.path()), expected);
    }

    void nothing_lands_after_a_failure_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::newRow("folder in the way") << "folder";
        QTest::newRow("damaged large file") << "damaged";
        QTest::newRow("missing folder") << "missing";
        // Files the writing thread decodes itself, every third one.
        QTest::newRow("decoded there, reader fails") << "fails";
        QTest::newRow("decoded there, fewer bytes than declared") << "fewer";
        QTest::newRow("decoded there, more bytes than declared") << "more";
    }

    // The files before the failing one land, it and every file after it do
    // not, and no temporary file is left, whichever thread decoded them.
    void nothing_lands_after_a_failure()
    {
        QFETCH(QString, failure);
        constexpr int kFailing = 20;
        QTemporaryDir root;
        QVERIFY(QDir(root.path()).mkpath(QStringLiteral("a/f20")));
        FolderTree expected{{"a/", {}}, {"a/f20/", {}}};
        const bool decoded_there = failure == QLatin1String("fails") || failure == QLatin1String("fewer")
                                   || failure == QLatin1String("more");
        Status first_failure = ozmarel::success();
        {
            BackgroundFileWriter writer;
            for (int i = 0; i < 40 && first_failure; ++i) {
                QString name = QStringLiteral("a/f%1").arg(i);
                QByteArray bytes = contents(i);
                std::optional<quint32> crc;
                if (i == kFailing && failure == QLatin1String("missing"))
                    name = QStringLiteral("gone/f%1").arg(i);
                if (i == kFailing && failure == QLatin1String("damaged")) {
                    name = QStringLiteral("a/g%1").arg(i);
                    bytes = contents(3); // larger than a buffer: the writer checks it
                    crc = 0x1234;
                }
                if (decoded_there && i == kFailing)
                    name = QStringLiteral("a/g%1").arg(i);
                const QString target = root.path() + QLatin1Char('/') + name;
                if (decoded_there && i == kFailing) {
                    const qint64 declared = bytes.size() + (failure == QLatin1String("fewer") ? 1 : 0)
                                            - (failure == QLatin1String("more") ? 1 : 0);
                    first_failure = put_decoded(writer, target, bytes, declared, failure == QLatin1String("fails"));
                } else if (decoded_there && i % 3 == 0) {
                    first_failure = put_decoded(writer, target, bytes, bytes.size());
                } else {
                    first_failure = put(writer, target, bytes, crc);
                }
                if (i < kFailing)
                    expected.insert(name, bytes);
            }
            const Status written = writer.drain();
            if (first_failure)
                first_failure = written;
        }
        QVERIFY(!first_failure);
        QVERIFY2(first_failure.error().contains(QRegularExpression(QStringLiteral("[fg]20\\b"))),
                 qPrintable(first_failure.error()));
        if (decoded_there)
            QVERIFY2(first_failure.error().contains(QStringLiteral("damaged")), qPrintable(first_failure.error()));
        QCOMPARE(folder_tree(root.path()), expected);
    }

    void a_staged_file_is_moved_into_place_data()
    {
        QTest::addColumn<bool>("other_file_system");
        QTest::newRow("on the targets' file system") << false;
        QTest::newRow("on another file system") << true;
    }

    // Renamed where it can be, the very file (same inode) takes the target's
    // place, the old target gone; where the rename cannot cross file systems
    // it is copied. Either way nothing is left where it was staged.
    void a_staged_file_is_moved_into_place()
    {
        QFETCH(bool, other_file_system);
        QTemporaryDir root;
        std::optional<QTemporaryDir> elsewhere;
        QString staging = root.filePath(QStringLiteral("staging"));
        if (other_file_system) {
            elsewhere.emplace(QStringLiteral("/dev/shm/ozmarel-test-XXXXXX"));
            struct stat here {}, there {};
            if (!elsewhere->isValid() || ::stat(QFile::encodeName(root.path()).constData(), &here) != 0
                || ::stat(QFile::encodeName(elsewhere->path()).constData(), &there) != 0 || here.st_dev == there.st_dev)
                QSKIP("no second file system to stage on");
            staging = elsewhere->path();
        }
        const QString staged = staging + QStringLiteral("/7");
        const QString target = root.filePath(QStringLiteral("Data/a.esp"));
        QVERIFY(write_file(staged, contents(3)) && write_file(target, "old"));
        struct stat before {};
        QCOMPARE(::stat(QFile::encodeName(staged).constData(), &before), 0);
        {
            BackgroundFileWriter writer;
            writer.move_there(target, QStringLiteral("a.esp"), staged);
            QVERIFY(writer.drain());
        }
        QCOMPARE(read_file(target), contents(3));
        QVERIFY(!QFileInfo::exists(staged));
        QCOMPARE(folder_tree(root.filePath(QStringLiteral("Data"))), (FolderTree{{"a.esp", contents(3)}}));
        struct stat after {};
        QCOMPARE(::stat(QFile::encodeName(target).constData(), &after), 0);
        QCOMPARE(after.st_ino == before.st_ino, !other_file_system);
    }

    // A file on its way stands at its path once looked at; after a file whose
    // check is still to come, any look waits for it, and learns of its damage.
    void a_look_waits_for_what_may_be_in_the_way()
    {
        QTemporaryDir root;
        const QString first = root.filePath(QStringLiteral("first"));
        BackgroundFileWriter writer;
        QVERIFY(put(writer, first, contents(1)));
        QVERIFY(writer.before_looking_at(first));
        QVERIFY(QFileInfo(first).isFile());
        QVERIFY(put(writer, root.filePath(QStringLiteral("damaged")), contents(3), 0x1234));
        const Status looked = writer.before_looking_at(root.filePath(QStringLiteral("elsewhere")));
        QVERIFY(!looked);
        QVERIFY2(looked.error().contains(QStringLiteral("damaged")), qPrintable(looked.error()));
    }
};

OZMAREL_TEST_MAIN(FileWriterTest)

} // namespace tst_file_writer

#include "tst_file_writer.moc"
