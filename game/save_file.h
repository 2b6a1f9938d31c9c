#pragma once

#include "core/result.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>

namespace ozmarel {

// A New Vegas save (.fos): "FO3SAVEGAME", the size of its header, the header's
// fields (most of them ending with a "|"), the screenshot (width x height x 3
// bytes, RGB, top row first), then the plugins loaded when it was made, in
// load order. Texts are a u16 byte count, "|", the bytes in Windows-1252 and a
// closing "|"; an empty text is the count and its "|" alone. Everything is
// little-endian. A lister reads the header, skips the screenshot and stops
// after the plugin list: the rest of the file (the game's state) is never read.

struct SaveHeader {
    quint32 version = 0;
    QString language; // "ENGLISH"
    quint32 screenshot_width = 0;
    quint32 screenshot_height = 0;
    quint32 save_number = 0;
    QString player_name;
    QString karma_title;
    quint32 level = 0;
    QString location;
    QString play_time; // "hours.minutes.seconds" as the game writes it: "001.45.28"
    qint64 screenshot_offset = 0; // where the screenshot's bytes start in the file
    quint8 form_version = 0;      // 0x1B in New Vegas saves
    QStringList plugins;          // file names, in the save's load order

    qint64 screenshot_size() const { return qint64(screenshot_width) * screenshot_height * 3; }
};

// The screenshots are far smaller than this: 512 x 320 is usual.
constexpr quint32 kLargestScreenshotSide = 8192;

// Reads size bytes at offset; a short answer means the file ends there.
using ReadAt = std::function<QByteArray(qint64 offset, qint64 size)>;

// Reads a save's header and plugin list through read from a file of file_size
// bytes. Every count and size is checked against what is left of the file.
// Fails, with a reason that reads after "unreadable (", on a file that is not a
// save, ends early or is damaged, and on a Fallout 3 save ("a Fallout 3 save,
// not a New Vegas one").
Result<SaveHeader> read_save_header(const ReadAt &read, qint64 file_size);

// The same on bytes in memory.
Result<SaveHeader> read_save_header(const QByteArray &bytes);

// The same on a file: reads its first few hundred bytes and its plugin list,
// seeking past the screenshot.
Result<SaveHeader> read_save_file(const QString &path);

// The screenshot's RGB bytes of the save at path, as header found them.
Result<QByteArray> read_save_screenshot(const QString &path, const SaveHeader &header);

// The NVSE co-save the script extender writes beside a save: the same name with
// .nvse for .fos ("x.fos.bak" goes with "x.nvse.bak").
QString co_save_path(const QString &save_path);

} // namespace ozmarel
