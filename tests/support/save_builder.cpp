#include "support/save_builder.h"

#include "support/little_endian.h"

#include <QDateTime>
#include <QDir>
#include <QFile>

namespace {

void bar(QByteArray &out) { out.append('|'); }

void put32_bar(QByteArray &out, quint32 value)
{
    put32(out, value);
    bar(out);
}

// A text as the game writes one; an empty one is its count and a "|" alone.
void put_text(QByteArray &out, const QByteArray &text)
{
    put16(out, quint16(text.size()));
    bar(out);
    if (text.isEmpty())
        return;
    out.append(text);
    bar(out);
}

QByteArray header_fields(const SaveContent &content)
{
    QByteArray fields;
    put32_bar(fields, 0x30);
    if (!content.fallout_3) {
        QByteArray language("ENGLISH");
        language.append(QByteArray(64 - language.size(), '\0'));
        fields.append(language);
        bar(fields);
    }
    put32_bar(fields, content.width);
    put32_bar(fields, content.height);
    put32_bar(fields, content.save_number);
    put_text(fields, content.player_name);
    put_text(fields, content.karma_title);
    put32_bar(fields, content.level);
    put_text(fields, content.location);
    put_text(fields, content.play_time);
    return fields;
}

QByteArray plugin_list(const QStringList &plugins)
{
    QByteArray list;
    list.append(char(quint8(plugins.size())));
    bar(list);
    for (const QString &name : plugins) {
        const QByteArray bytes = name.toLatin1();
        put16(list, quint16(bytes.size()));
        bar(list);
        list.append(bytes);
        bar(list);
    }
    return list;
}

} // namespace

QByteArray save_screenshot_bytes(quint32 width, quint32 height)
{
    QByteArray rgb;
    for (quint32 y = 0; y < height; ++y)
        for (quint32 x = 0; x < width; ++x) {
            rgb.append(char(x * 255 / std::max(width, 1u)));
            rgb.append(char(y * 255 / std::max(height, 1u)));
            rgb.append(char(0x80));
        }
    return rgb;
}

QByteArray save_bytes(const SaveContent &content)
{
    const QByteArray fields = header_fields(content);
    QByteArray save("FO3SAVEGAME");
    put32(save, quint32(fields.size()));
    save.append(fields);
    save.append(save_screenshot_bytes(content.width, content.height));
    const QByteArray list = plugin_list(content.plugins);
    save.append(char(content.fallout_3 ? 0x15 : 0x1B));
    put32(save, quint32(list.size()));
    save.append(list);
    save.append(QByteArray(0x6E, '\0')); // the file location table, then the game's state
    save.append("state");
    return save;
}

QString write_save(const QString &folder, const QString &file_name, const SaveContent &content, qint64 modified)
{
    QDir().mkpath(folder);
    const QString path = folder + QLatin1Char('/') + file_name;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(save_bytes(content)) < 0)
        return {};
    if (!file.flush())
        return {};
    if (modified != 0
        && !file.setFileTime(QDateTime::fromSecsSinceEpoch(modified), QFileDevice::FileModificationTime))
        return {};
    file.close();
    return path;
}
