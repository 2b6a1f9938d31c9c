#include "archive/archive_reader.h"

#include "archive/libarchive/libarchive_reader.h"
#include "archive/zip/zip_archive.h"

#include <QFile>
#include <QFileInfo>

namespace ozmarel {

namespace {

const QByteArray kSevenZipSignature("7z\xBC\xAF\x27\x1C", 6);
const QByteArray kRar4Signature("Rar!\x1A\x07\x00", 7);
const QByteArray kRar5Signature("Rar!\x1A\x07\x01\x00", 8);

// The back end the first bytes call for; ZIP for anything else, whose own
// rules then decide (its directory stands at the end, not the start).
enum class Backend { Zip, SevenZip, Rar4, Rar5 };

Result<Backend> backend_for(const QString &path)
{
    const QFileInfo info(path);
    if (!info.exists())
        return Failure{QStringLiteral("No file at ") + path};
    if (info.isDir())
        return Failure{path + QStringLiteral(" is a folder, not a ZIP, 7z or RAR archive")};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Failure{QStringLiteral("Cannot read %1: %2").arg(path, file.errorString())};
    const QByteArray head = file.read(kRar5Signature.size());
    if (head.isEmpty())
        return Failure{path + QStringLiteral(" is empty, not a ZIP, 7z or RAR archive")};
    if (head.startsWith(kSevenZipSignature))
        return Backend::SevenZip;
    if (head.startsWith(kRar4Signature))
        return Backend::Rar4;
    if (head == kRar5Signature)
        return Backend::Rar5;
    return Backend::Zip;
}

} // namespace

Result<std::unique_ptr<ArchiveReader>> open_archive_reader(const QString &path)
{
    const auto backend = backend_for(path);
    if (!backend)
        return backend.failure();
    switch (backend.value()) {
    case Backend::SevenZip:
        return open_libarchive_reader(path, LibarchiveFormat::SevenZip);
    case Backend::Rar4:
        return open_libarchive_reader(path, LibarchiveFormat::Rar4);
    case Backend::Rar5:
        return open_libarchive_reader(path, LibarchiveFormat::Rar5);
    case Backend::Zip:
        break;
    }
    return open_zip_reader(path);
}

} // namespace ozmarel
