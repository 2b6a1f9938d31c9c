#include "support/modlist_builder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <xxhash.h>

namespace {

std::string utf8(const QString &text)
{
    return text.toStdString();
}

} // namespace

ModlistBuilder::ModlistBuilder(const QString &name, const QString &game)
{
    root_["$type"] = "ModList, Wabbajack.Lib";
    root_["Name"] = utf8(name);
    root_["Author"] = "Tester";
    root_["Version"] = "1.0.0.0";
    root_["GameType"] = utf8(game);
    root_["Archives"] = Json::array();
    root_["Directives"] = Json::array();
}

QString ModlistBuilder::hash_text(const QByteArray &bytes)
{
    char le[8];
    qToLittleEndian(quint64(XXH64(bytes.constData(), size_t(bytes.size()), 0)), le);
    return QString::fromLatin1(QByteArray(le, 8).toBase64());
}

QString ModlistBuilder::add_archive(const QString &name, const QByteArray &bytes, const Json &state)
{
    const QString hash = hash_text(bytes);
    add_archive_record(name, bytes.size(), hash, state);
    return hash;
}

void ModlistBuilder::add_archive_record(const QString &name, qint64 size, const QString &hash, const Json &state)
{
    root_["Archives"].push_back(
        Json{{"Hash", utf8(hash)}, {"Meta", "[General]\ninstalled=true"}, {"Name", utf8(name)}, {"Size", size},
             {"State", state}});
}

ModlistBuilder::Json ModlistBuilder::nexus_state(qint64 mod_id, qint64 file_id)
{
    return Json{{"$type", "NexusDownloader, Wabbajack.Lib"}, {"GameName", "FalloutNewVegas"},
                {"ModID", mod_id}, {"FileID", file_id}, {"Name", "A mod"}};
}

ModlistBuilder::Json ModlistBuilder::http_state(const QString &url)
{
    return Json{{"$type", "HttpDownloader, Wabbajack.Lib"}, {"Headers", Json::array()}, {"Url", utf8(url)}};
}

ModlistBuilder::Json ModlistBuilder::game_file_state(const QString &game_file, const QString &hash)
{
    return Json{{"$type", "GameFileSourceDownloader, Wabbajack.Lib"}, {"Game", "FalloutNewVegas"},
                {"GameFile", utf8(game_file)}, {"GameVersion", "1.4.0.525"}, {"Hash", utf8(hash)}};
}

ModlistBuilder::Json ModlistBuilder::manual_state(const QString &url)
{
    return Json{{"$type", "ManualDownloader, Wabbajack.Lib"}, {"Prompt", "Save it"}, {"Url", utf8(url)}};
}

QString ModlistBuilder::add_entry(const QByteArray &bytes)
{
    const QString id = QStringLiteral("00000000-0000-4000-8000-%1").arg(++next_id_, 12, 10, QLatin1Char('0'));
    entries_.append(zip_member(id.toUtf8(), bytes, 8));
    return id;
}

void ModlistBuilder::add_from_archive(const QString &to, const QString &archive_hash, const QStringList &inside,
                                      const QByteArray &result)
{
    Json path = Json::array({utf8(archive_hash)});
    for (const QString &part : inside)
        path.push_back(utf8(part));
    add_directive(Json{{"$type", "FromArchive"}, {"ArchiveHashPath", path}, {"Hash", utf8(hash_text(result))},
                       {"Size", result.size()}, {"To", utf8(to)}});
}

void ModlistBuilder::add_inline(const QString &to, const QByteArray &bytes, const QString &kind)
{
    const QString id = add_entry(bytes);
    add_directive(Json{{"$type", utf8(kind)}, {"Hash", utf8(hash_text(bytes))}, {"Size", bytes.size()},
                       {"SourceDataID", utf8(id)}, {"To", utf8(to)}});
}

void ModlistBuilder::add_directive(const Json &directive)
{
    root_["Directives"].push_back(directive);
}

QByteArray ModlistBuilder::bytes() const
{
    QList<ZipMember> members{zip_member("modlist", QByteArray::fromStdString(root_.dump()), 8)};
    members += entries_;
    return build_zip(members);
}

bool ModlistBuilder::write(const QString &path) const
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes()) >= 0;
}
