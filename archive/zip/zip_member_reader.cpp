/*
 * Chooses how a ZIP member is decoded and words the failures of reading one. open_member_reader
 * first has check_member_readable refuse what cannot be read, then goes by the compression method:
 * LZMA and deflate members are opened raw and handed to their own decoders, stored ones get a
 * reader that works on the archive itself, and the rest are left to libzip. member_read_failure
 * turns a libzip error into a message, here and in the other ZIP readers.
 */
#include "archive/zip/zip_member_reader.h"

#include "archive/zip/zip_deflate_reader.h"
#include "archive/zip/zip_lzma_reader.h"
#include "archive/zip/zip_stored_reader.h"
#include "archive/zip/zip_stream_reader.h"

namespace ozmarel {

namespace {

constexpr zip_uint16_t kMethodLzma = 14;

// bzip2 members: libzip decodes them and checks the CRC-32 on the read after
// the last byte.
class LibzipMemberReader : public MemberReader {
public:
    LibzipMemberReader(ZipFile file, QString member_name)
        : file_(std::move(file)), member_name_(std::move(member_name))
    {
    }

    // Returns 0 at the end. A wrong CRC-32 appears as a failed read in place of that 0, so a
    // caller must read until it gets 0 and not stop at the recorded size.
    Result<qint64> read(char *buffer, qint64 capacity) override
    {
        const zip_int64_t filled = zip_fread(file_.get(), buffer, zip_uint64_t(capacity));
        if (filled < 0)
            return member_read_failure(member_name_, zip_file_get_error(file_.get()));
        return qint64(filled);
    }

private:
    ZipFile file_;
    QString member_name_;
};

// Gives a null string for a method not listed, and the message then shows the number alone. Being
// listed does not mean that a method is refused: Deflate is here and can be read.
QString method_name(zip_uint16_t method)
{
    switch (method) {
    case 1: return QStringLiteral("Shrink");
    case 2: case 3: case 4: case 5: return QStringLiteral("Reduce");
    case 6: return QStringLiteral("Implode");
    case 8: return QStringLiteral("Deflate");
    case 9: return QStringLiteral("Deflate64");
    case 10: return QStringLiteral("PKWARE DCL Implode");
    case 12: return QStringLiteral("bzip2");
    case 19: return QStringLiteral("IBM LZ77");
    case 20: case 93: return QStringLiteral("Zstandard");
    case 94: return QStringLiteral("MP3");
    case 95: return QStringLiteral("XZ");
    case 96: return QStringLiteral("JPEG");
    case 97: return QStringLiteral("WavPack");
    case 98: return QStringLiteral("PPMd");
    default: return QString();
    }
}

Failure unsupported_method(const QString &member_name, zip_uint16_t method)
{
    const QString name = method_name(method);
    return Failure{member_label(member_name) + QStringLiteral(" uses compression method %1").arg(method)
                   + (name.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(name))
                   + QStringLiteral(", which cannot be installed")};
}

Status check_member_readable(const zip_stat_t &stat, const QString &member_name)
{
    // Encryption is tested before the method, so an encrypted member is reported as such even if
    // its method is unsupported as well.
    if ((stat.valid & ZIP_STAT_ENCRYPTION_METHOD) && stat.encryption_method != ZIP_EM_NONE)
        return Failure{member_label(member_name)
                       + QStringLiteral(" is encrypted; encrypted archives cannot be installed")};
    // The readers use the size and CRC-32 from stat without looking at the valid bits again, so
    // both must be present here.
    if (!(stat.valid & ZIP_STAT_COMP_METHOD) || !(stat.valid & ZIP_STAT_SIZE)
        || !(stat.valid & ZIP_STAT_CRC))
        return Failure{member_label(member_name)
                       + QStringLiteral(" has an incomplete entry in the archive's directory")};
    // LZMA is exempt from libzip's answer because liblzma decodes it here; libzip only has to
    // deliver the raw bytes.
    if (stat.comp_method != kMethodLzma && !zip_compression_method_supported(stat.comp_method, 0))
        return unsupported_method(member_name, stat.comp_method);
    return success();
}

} // namespace

Failure member_read_failure(const QString &member_name, zip_error_t *error)
{
    // The text is copied at once, because error belongs to the file, source or archive it came
    // from and must still be alive during this call.
    const QString cause = QString::fromLocal8Bit(zip_error_strerror(error));
    switch (zip_error_code_zip(error)) {
    case ZIP_ER_CRC:
        return crc_mismatch(member_name);
    // Trouble with reading the archive file itself is worded apart from damage to the member.
    case ZIP_ER_READ:
    case ZIP_ER_SEEK:
    case ZIP_ER_OPEN:
        return Failure{QStringLiteral("Cannot read member '%1' from the archive: %2")
                           .arg(shown_member_name(member_name), cause)};
    case ZIP_ER_MEMORY:
        return out_of_memory(member_name);
    case ZIP_ER_INVAL: // a seek outside the archive, from a recorded offset or size
        return Failure{member_label(member_name)
                       + QStringLiteral(" is damaged (its data would lie outside the archive)")};
    default:
        return damaged_member(member_name, cause);
    }
}

Result<std::unique_ptr<MemberReader>> open_member_reader(zip_t *archive, zip_uint64_t index,
                                                         const zip_stat_t &stat,
                                                         const QString &member_name)
{
    // Has to come first, since the choice of method below relies on fields of stat that are
    // checked here. stat must describe the member at index.
    const Status readable = check_member_readable(stat, member_name);
    if (!readable)
        return readable.failure();
    if (stat.comp_method == kMethodLzma || stat.comp_method == ZIP_CM_DEFLATE) {
        auto raw = open_raw_member(archive, index, member_name);
        if (!raw)
            return raw.failure();
        // The raw member moves into the chosen reader, which closes it when done or when opening
        // fails.
        return stat.comp_method == kMethodLzma ? open_lzma_member_reader(std::move(raw.value()), stat, member_name)
                                               : open_deflate_member_reader(std::move(raw.value()), stat, member_name);
    }
    if (stat.comp_method == ZIP_CM_STORE)
        return open_stored_member_reader(archive, index, stat, member_name);
    // Without flags libzip gives decoded bytes and checks the CRC-32 itself, so this reader needs
    // neither stat.crc nor a decoder.
    ZipFile file(zip_fopen_index(archive, index, 0));
    // No file exists to hold the error, so it is taken from the archive.
    if (!file)
        return member_read_failure(member_name, zip_get_error(archive));
    return std::unique_ptr<MemberReader>(new LibzipMemberReader(std::move(file), member_name));
}

} // namespace ozmarel
