/*
 * Reads the front of a save file: its header fields and plugin list, skipping the screenshot
 * between them. read_save_header does the work through a ReadAt callback, so its overload on bytes
 * and read_save_file differ in where the bytes come from, not in the parsing. It cuts the file
 * into bounded blocks and gives each to a SaveFieldReader, which remembers the first failure, so a
 * run of fields can be read before failed() is asked. The header has to come first, because the
 * screenshot's size decides where the plugin list starts.
 */
#include "game/save_file.h"

#include "game/windows_1252.h"

#include <QFile>
#include <QtEndian>

#include <algorithm>

namespace ozmarel {

namespace {

const QByteArray kSaveMagic = QByteArrayLiteral("FO3SAVEGAME");
// The magic takes 11 bytes and the u32 after it 4, so the fields begin at byte 15.
constexpr qint64 kSaveHeaderStart = 15; // the magic and the header's size
constexpr char kSaveBar = '|';
// Far above any real header (about a hundred bytes and three short texts) or
// plugin list (255 names): a damaged size never makes us read the whole file.
constexpr quint32 kLargestSaveHeader = 1 << 20;
// Each name costs a u16 size and two bars, 4 bytes, besides up to 1024 for its text; the last 2
// are the count byte and its bar. That makes 255 * 1028 + 2 = 262142 bytes.
constexpr quint32 kLargestSavePluginList = 255 * (4 + 1024) + 2;
constexpr int kSaveLanguageSize = 64;

Failure unreadable_save(const QString &reason) { return Failure{reason}; }

// Reads a block's fields in order; every read is checked against its end.
class SaveFieldReader {
public:
    // file_offset is where the block starts in the file and serves only the messages. block is
    // kept as a bare pointer, so it must outlive the reader, as a string literal does.
    SaveFieldReader(const QByteArray &bytes, qint64 file_offset, const char *block)
        : bytes_(bytes), file_offset_(file_offset), block_(block)
    {
    }

    bool failed() const { return !failure_.isEmpty(); }
    const QString &failure() const { return failure_; }

    // Gives 0 once a read has failed, as u16 and u32 do, so a zero means nothing until failed()
    // has been asked.
    quint8 byte()
    {
        if (!need(1))
            return 0;
        return quint8(bytes_[at_++]);
    }

    quint32 u32()
    {
        if (!need(4))
            return 0;
        const quint32 value = qFromLittleEndian<quint32>(bytes_.constData() + at_);
        at_ += 4;
        return value;
    }

    quint16 u16()
    {
        if (!need(2))
            return 0;
        const quint16 value = qFromLittleEndian<quint16>(bytes_.constData() + at_);
        at_ += 2;
        return value;
    }

    QByteArray bytes(int size)
    {
        if (!need(size))
            return {};
        const QByteArray taken = bytes_.mid(at_, size);
        at_ += size;
        return taken;
    }

    void bar()
    {
        if (!need(1))
            return;
        if (bytes_[at_] != kSaveBar) {
            // Counted from the start of the file: a bar missing at position 4 of the header block
            // is reported at byte 15 + 4 = 19.
            fail(QStringLiteral("damaged: a field's closing | is missing at byte %1").arg(file_offset_ + at_));
            return;
        }
        ++at_;
    }

    quint32 u32_bar()
    {
        const quint32 value = u32();
        bar();
        return value;
    }

    // A text: u16 count, "|", the bytes, "|"; only "count |" when it is empty.
    QString text()
    {
        const quint16 size = u16();
        bar();
        // An empty text has no second bar. Asking for one would report damage or swallow a byte of
        // the next field.
        if (size == 0 || failed())
            return {};
        const QByteArray taken = bytes(size);
        bar();
        return from_windows_1252(taken);
    }

private:
    bool need(int size)
    {
        if (failed())
            return false;
        // The sum cannot overflow an int: a block holds at most about 1 MiB and a u16 size is at
        // most 65535.
        if (size < 0 || at_ + size > bytes_.size()) {
            fail(QStringLiteral("truncated: the file ends inside its %1").arg(QLatin1String(block_)));
            return false;
        }
        return true;
    }

    void fail(const QString &why)
    {
        if (!failed())
            failure_ = why;
    }

    QByteArray bytes_;
    int at_ = 0;
    qint64 file_offset_;
    const char *block_;
    QString failure_;
};

// The 4 bytes after the version's "|" are the screenshot's width in a Fallout 3
// save, and the start of the language text ("ENGL") in a New Vegas one.
bool looks_like_fallout_3_save(const QByteArray &header)
{
    if (header.size() < 10 || header[4] != kSaveBar)
        return false;
    // The letters "ENGL" read as a little-endian number give 1279741509, far above the limit of
    // 8192, so a New Vegas language text does not pass for a width.
    const quint32 width = qFromLittleEndian<quint32>(header.constData() + 5);
    return width > 0 && width <= kLargestScreenshotSide && header[9] == kSaveBar;
}

QString trimmed_save_language(const QByteArray &field)
{
    // The field has a fixed size; the text ends at the first zero byte, or fills the field when
    // there is none.
    const int end = field.indexOf('\0');
    return QString::fromLatin1(end < 0 ? field : field.left(end)).trimmed();
}

Result<SaveHeader> parse_save_fields(const QByteArray &block)
{
    // Asked before any field is read, since the New Vegas layout would misread such a header and
    // blame damage.
    if (looks_like_fallout_3_save(block))
        return unreadable_save(QStringLiteral("a Fallout 3 save, not a New Vegas one"));
    SaveFieldReader fields(block, kSaveHeaderStart, "header");
    SaveHeader header;
    header.version = fields.u32_bar();
    header.language = trimmed_save_language(fields.bytes(kSaveLanguageSize));
    fields.bar();
    header.screenshot_width = fields.u32_bar();
    header.screenshot_height = fields.u32_bar();
    header.save_number = fields.u32_bar();
    header.player_name = fields.text();
    header.karma_title = fields.text();
    header.level = fields.u32_bar();
    header.location = fields.text();
    header.play_time = fields.text();
    // One check covers all the reads above; until it passes, the values may be the zeros and empty
    // texts of a failed reader.
    if (fields.failed())
        return unreadable_save(fields.failure());
    // Holds screenshot_size() to 8192 * 8192 * 3 = 201326592 bytes, which bounds both the offset
    // of the plugin list and what read_save_screenshot reads.
    if (header.screenshot_width > kLargestScreenshotSide || header.screenshot_height > kLargestScreenshotSide)
        return unreadable_save(QStringLiteral("damaged: its screenshot would be %1 x %2 pixels")
                              .arg(header.screenshot_width)
                              .arg(header.screenshot_height));
    return header;
}

Status parse_save_plugins(const QByteArray &block, qint64 offset, SaveHeader &header)
{
    SaveFieldReader fields(block, offset, "plugin list");
    const int count = fields.byte();
    fields.bar();
    for (int i = 0; i < count && !fields.failed(); ++i) {
        const quint16 size = fields.u16();
        fields.bar();
        // Not read with text(): here a name of size 0 still has its closing bar.
        const QByteArray name = fields.bytes(size);
        fields.bar();
        if (!fields.failed())
            header.plugins << from_windows_1252(name);
    }
    if (fields.failed())
        return unreadable_save(fields.failure());
    return success();
}

} // namespace

Result<SaveHeader> read_save_header(const ReadAt &read_at, qint64 file_size)
{
    // Never asks for more than the file holds, whatever its sizes say.
    const auto read = [&](qint64 offset, qint64 size) {
        if (offset >= file_size)
            return QByteArray();
        return read_at(offset, std::min(size, file_size - offset));
    };
    const QByteArray start = read(0, kSaveHeaderStart);
    if (start.size() < kSaveMagic.size() || !start.startsWith(kSaveMagic))
        return unreadable_save(QStringLiteral("not a save: it does not start with FO3SAVEGAME"));
    // The magic is whole but the size after it is not, as in a file of 13 bytes; a file shorter
    // than the magic is no save at all.
    if (start.size() < kSaveHeaderStart)
        return unreadable_save(QStringLiteral("truncated: the file ends inside its header"));
    const quint32 header_size = qFromLittleEndian<quint32>(start.constData() + kSaveMagic.size());
    if (header_size > kLargestSaveHeader)
        return unreadable_save(QStringLiteral("damaged: its header would be %1 bytes").arg(header_size));
    const QByteArray block = read(kSaveHeaderStart, header_size);
    // Parsed before the block's length is checked, so a Fallout 3 save that was cut short is still
    // named as one.
    auto header = parse_save_fields(block);
    if (!header)
        return header;
    // The fields may all fit although the header claims more bytes than the file has left.
    if (block.size() < qint64(header_size))
        return unreadable_save(QStringLiteral("truncated: the file ends inside its header"));
    // With a header of 100 bytes and a screenshot of 512 x 320, the screenshot starts at 115 and
    // the list at 115 + 491520 = 491635.
    header->screenshot_offset = kSaveHeaderStart + header_size;
    const qint64 list_start = header->screenshot_offset + header->screenshot_size();
    if (list_start > file_size)
        return unreadable_save(QStringLiteral("truncated: the file ends inside its screenshot"));
    // Five bytes stand before the list: the form version and the list's size as a u32.
    SaveFieldReader list_head(read(list_start, 5), list_start, "plugin list");
    header->form_version = list_head.byte();
    const quint32 list_size = list_head.u32();
    if (list_head.failed())
        return unreadable_save(list_head.failure());
    if (list_size > kLargestSavePluginList)
        return unreadable_save(QStringLiteral("damaged: its plugin list would be %1 bytes").arg(list_size));
    const QByteArray list = read(list_start + 5, list_size);
    if (list.size() < qint64(list_size))
        return unreadable_save(QStringLiteral("truncated: the file ends inside its plugin list"));
    if (const Status plugins = parse_save_plugins(list, list_start + 5, header.value()); !plugins)
        return plugins.failure();
    return header;
}

Result<SaveHeader> read_save_header(const QByteArray &bytes)
{
    const ReadAt read = [&](qint64 offset, qint64 size) {
        if (offset < 0 || offset >= bytes.size())
            return QByteArray();
        return bytes.mid(int(offset), int(std::min<qint64>(size, bytes.size() - offset)));
    };
    return read_save_header(read, bytes.size());
}

Result<SaveHeader> read_save_file(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Failure{QStringLiteral("cannot be read: %1").arg(file.errorString())};
    const qint64 size = file.size();
    const ReadAt read = [&](qint64 offset, qint64 wanted) {
        if (offset < 0 || offset >= size || !file.seek(offset))
            return QByteArray();
        return file.read(std::min(wanted, size - offset));
    };
    auto header = read_save_header(read, size);
    // A failed read hands back too few bytes, which the parser would call truncated, so the
    // device's own error takes precedence over its result.
    if (file.error() != QFileDevice::NoError)
        return Failure{QStringLiteral("cannot be read: %1").arg(file.errorString())};
    return header;
}

Result<QByteArray> read_save_screenshot(const QString &path, const SaveHeader &header)
{
    QFile file(path);
    // The offset and size are taken from header unchecked against this file, so header must have
    // been read from the same save.
    if (!file.open(QIODevice::ReadOnly) || !file.seek(header.screenshot_offset))
        return Failure{QStringLiteral("Cannot read %1 (%2)").arg(path, file.errorString())};
    QByteArray rgb = file.read(header.screenshot_size());
    if (rgb.size() != header.screenshot_size())
        return Failure{QStringLiteral("%1 ends inside its screenshot").arg(path)};
    return rgb;
}

QString co_save_path(const QString &save_path)
{
    // Searching after the last slash leaves a folder such as "old.fos/" alone. Without a slash
    // lastIndexOf gives -1 and the search starts at 0.
    const int slash = save_path.lastIndexOf(QLatin1Char('/'));
    const int extension = save_path.indexOf(QLatin1String(".fos"), slash + 1, Qt::CaseInsensitive);
    if (extension < 0)
        return save_path + QStringLiteral(".nvse");
    return save_path.left(extension) + QStringLiteral(".nvse") + save_path.mid(extension + 4);
}

} // namespace ozmarel
