/*
 * Builds one RarArchive from a RAR file and the volumes beside it. read_rar_archive reads the
 * first volume, then works out each further volume's name from the first one's, finds it in the
 * folder, checks that it belongs and merges its entries. After each merge next_volume decides
 * whether to go on, from the latest headers and the last entry, so add_volume has to run before
 * it. A missing volume is a failure if it is required, and simply the end of the set if it was
 * only possible.
 */
#include "archive/libarchive/rar_volumes.h"

#include "core/paths.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>

namespace ozmarel {

namespace {

// NAME.r00 to NAME.z99 after NAME.rar: RAR's old scheme ends there.
constexpr int kMostOldStyleVolumes = 1 + 9 * 100;
// Far more than any real set; only stops a loop over a folder of look-alikes.
constexpr int kMostVolumes = 100000;

const QRegularExpression &part_pattern()
{
    // "Mod.part01.rar" splits into "Mod.part", "01" and ".rar", so that the number can be replaced
    // and the rest kept as written.
    static const QRegularExpression pattern(QStringLiteral("^(.*\\.part)([0-9]+)(\\.rar)$"),
                                            QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

const QRegularExpression &old_style_pattern()
{
    static const QRegularExpression pattern(QStringLiteral("^(.*)\\.(rar|[r-z][0-9][0-9])$"),
                                            QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

QString part_name(const QString &volume_name, int index)
{
    const QRegularExpressionMatch match = part_pattern().match(volume_name);
    if (!match.hasMatch())
        return QString();
    // The number is padded to the width it had, and parts count from 1 while index counts from 0.
    // Index 9 gives "part10" from both "part01" and "part1", since the width is only a minimum.
    const int digits = match.capturedLength(2);
    return match.captured(1) + QStringLiteral("%1").arg(index + 1, digits, 10, QLatin1Char('0'))
           + match.captured(3);
}

QString old_style_name(const QString &volume_name, int index)
{
    const QRegularExpressionMatch match = old_style_pattern().match(volume_name);
    if (!match.hasMatch() || index >= kMostOldStyleVolumes)
        return QString();
    // The case of the extension's first letter decides for the whole new extension: "MOD.RAR"
    // leads to "MOD.R00".
    const bool upper = match.captured(2).at(0).isUpper();
    // Index 1 gives r00, 100 gives r99, 101 gives s00 and 900, the last one allowed, z99.
    QString extension = index == 0 ? QStringLiteral("rar")
                                   : QStringLiteral("%1%2")
                                         .arg(QChar('r' + (index - 1) / 100))
                                         .arg((index - 1) % 100, 2, 10, QLatin1Char('0'));
    return match.captured(1) + QLatin1Char('.') + (upper ? extension.toUpper() : extension);
}

// Where a volume stands beside the first: by its exact name, else by a name
// that differs only in case, as files copied from Windows may.
class VolumeFolder {
public:
    explicit VolumeFolder(const QString &first) : folder_(QFileInfo(first).path()) {}

    QString find(const QString &name)
    {
        const QString exact = join_path(folder_, name);
        if (QFileInfo(exact).isFile())
            return exact;
        // The folder is listed once, at the first name not found as written, and later files
        // appearing in it are seen only under their exact names. Where two names differ only in
        // case, the one listed last is kept.
        if (!listed_) {
            const QStringList names = QDir(folder_).entryList(QDir::Files | QDir::Hidden | QDir::System);
            for (const QString &present : names)
                by_folded_name_.insert(present.toCaseFolded(), present);
            listed_ = true;
        }
        const QString present = by_folded_name_.value(name.toCaseFolded());
        return present.isEmpty() ? QString() : join_path(folder_, present);
    }

private:
    QString folder_;
    bool listed_ = false;
    QHash<QString, QString> by_folded_name_;
};

Failure not_first_volume(const QString &path, const QString &first_name)
{
    // The name is empty when the given file's name does not fit the numbering scheme, so no first
    // volume can be named.
    if (first_name.isEmpty())
        return Failure{path + QStringLiteral(" is a later volume of a multi-volume RAR archive; "
                                             "install the archive from its first volume")};
    return Failure{path + QStringLiteral(" is a later volume of a multi-volume RAR archive; "
                                         "install the archive from its first volume, %1")
                              .arg(first_name)};
}

Failure missing_volume(const QString &path, const QString &name)
{
    return Failure{QStringLiteral("The multi-volume RAR archive %1 is incomplete: its volume %2 is not "
                                  "in the same folder")
                       .arg(path, name)};
}

Failure unnamed_volumes(const QString &path, bool new_numbering)
{
    return Failure{QStringLiteral("The multi-volume RAR archive %1 cannot be read: its other volumes "
                                  "cannot be found, because its name does not end in %2")
                       .arg(path, new_numbering ? QStringLiteral(".part1.rar") : QStringLiteral(".rar"))};
}

Failure stranger_volume(const QString &path, const QString &volume)
{
    return Failure{QStringLiteral("The multi-volume RAR archive %1 cannot be read: %2 stands where its "
                                  "next volume belongs, but is not that volume")
                       .arg(path, volume)};
}

// Whether a volume's name says it is not the first of its set.
bool named_as_later_volume(const QString &name, bool new_numbering)
{
    // A name that fits no scheme is not taken for a later volume; the headers alone then decide.
    if (new_numbering) {
        const QRegularExpressionMatch match = part_pattern().match(name);
        return match.hasMatch() && match.captured(2).toLongLong() > 1;
    }
    const QRegularExpressionMatch match = old_style_pattern().match(name);
    return match.hasMatch() && match.captured(2).compare(QLatin1String("rar"), Qt::CaseInsensitive) != 0;
}

// Appends a volume and its file headers, merging each piece that continues
// an entry into that entry.
void add_volume(RarArchive &archive, const QString &path, const RarHeaders &volume)
{
    // Must be worked out before the loop below changes the last entry. In RAR 4 a volume that
    // starts with no entry open begins a new run: if an entry spans volumes 1 and 2 and ends
    // there, the runs are {1, 2} and {3}. RAR 5 volumes all share one run.
    const bool continues = !archive.entries.isEmpty() && archive.entries.last().split_after;
    if (archive.runs.isEmpty() || (archive.version == RarVersion::Rar4 && !continues))
        archive.runs << QStringList();
    archive.runs.last() << path;
    archive.volumes << path;
    for (const RarFileHeader &piece : volume.files) {
        // A continuing piece with no open entry to join is kept as an entry of its own.
        if (piece.split_before && !archive.entries.isEmpty() && archive.entries.last().split_after) {
            RarFileHeader &entry = archive.entries.last();
            entry.split_after = piece.split_after;
            entry.encrypted = entry.encrypted || piece.encrypted;
            // The last piece carries the whole file's CRC, so each piece overwrites the one
            // before. The size and the remaining fields stay as the first piece gave them.
            entry.crc = piece.crc;
            continue;
        }
        archive.entries << piece;
    }
    archive.headers_encrypted = archive.headers_encrypted || volume.headers_encrypted;
}

// Another volume follows when the end header says so, or the last entry runs
// on. A set made by RAR 2 may have no end header: then the next volume is
// looked for all the same.
enum class Next { None, Required, Possible };

Next next_volume(const RarHeaders &volume, const RarArchive &archive)
{
    // Tested before the end header, because an entry still open needs more data whatever that
    // header says.
    if (!archive.entries.isEmpty() && archive.entries.last().split_after)
        return Next::Required;
    if (volume.end_found)
        return volume.more_volumes ? Next::Required : Next::None;
    return Next::Possible;
}

bool belongs_to_set(const RarHeaders &volume, RarVersion version, int index)
{
    // A volume that records no number is taken at its expected place. One found at index 2 but
    // recording 3 is refused.
    return volume.version == version && volume.volume
           && volume.volume_number.value_or(quint64(index)) == quint64(index);
}

} // namespace

QString rar_volume_name(const QString &volume_name, int index, bool new_numbering)
{
    // Any volume's name will do as the start: index 0 turns "Mod.part3.rar" into "Mod.part1.rar"
    // and "Mod.r05" into "Mod.rar". The result is empty if the name does not fit the scheme.
    return new_numbering ? part_name(volume_name, index) : old_style_name(volume_name, index);
}

Result<RarArchive> read_rar_archive(const QString &path)
{
    const auto first = read_rar_headers(path);
    if (!first)
        return first.failure();
    RarArchive archive;
    archive.version = first->version;
    add_volume(archive, path, first.value());
    // With encrypted headers the entry list is incomplete, which archive.headers_encrypted tells
    // the caller.
    if (!first->volume || first->headers_encrypted)
        return archive;
    const QString name = QFileInfo(path).fileName();
    const bool new_numbering = first->new_numbering;
    // Both are asked, since headers without a volume number can pass a later volume as the first.
    if (!first->first_volume || named_as_later_volume(name, new_numbering))
        return not_first_volume(path, rar_volume_name(name, 0, new_numbering));
    VolumeFolder folder(path);
    RarHeaders current = first.value();
    for (int index = 1; index < kMostVolumes; ++index) {
        const Next next = next_volume(current, archive);
        if (next == Next::None)
            return archive;
        const QString next_name = rar_volume_name(name, index, new_numbering);
        if (next_name.isEmpty())
            return next == Next::Required ? unnamed_volumes(path, new_numbering) : Result<RarArchive>(archive);
        const QString next_path = folder.find(next_name);
        if (next_path.isEmpty())
            return next == Next::Required ? missing_volume(path, next_name) : Result<RarArchive>(archive);
        const auto volume = read_rar_headers(next_path);
        if (!volume)
            return volume.failure();
        // Checked before merging, so that a stranger's entries never reach the archive.
        if (!belongs_to_set(volume.value(), archive.version, index))
            return stranger_volume(path, next_path);
        add_volume(archive, next_path, volume.value());
        if (volume->headers_encrypted)
            return archive;
        // next_volume needs the headers of the volume merged last, not those of the first.
        current = volume.value();
    }
    // Reached once kMostVolumes volumes, the first included, have been merged without the loop
    // returning.
    return stranger_volume(path, archive.volumes.last());
}

} // namespace ozmarel
