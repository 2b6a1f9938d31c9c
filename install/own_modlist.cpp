/*
 * Writes a mod setup as a JSON modlist and reads such a list back. For export,
 * current_setup_modlist gathers mods, plugins and INI keys into an OwnModlist, which
 * own_modlist_bytes turns into text and save_own_modlist puts on disk. For import,
 * read_own_modlist checks the text member by member; its helpers throw a Failure at the first
 * fault, and it alone catches them and returns a Result. apply_modlist_plugins_and_ini then puts
 * the load order and INI keys of a list in place, but installs no mods.
 */
#include "install/own_modlist.h"

#include "core/temporary_file.h"
#include "game/game_ini_location.h"
#include "game/game_ini.h"
#include "game/game_plugins.h"
#include "game/load_order_files.h"
#include "install/profile_ini.h"
#include "game/windows_1252.h"
#include "install/archive_md5.h"
#include "install/switch_setup.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <cstring>

namespace ozmarel {

const char *const kOwnModlistFormat = "ozmarel-modlist";

namespace {

using Json = nlohmann::ordered_json;

// Upper bounds for a list read from outside. kMaxPlugins also limits the INI keys given for one
// file, and kMaxText counts QString's UTF-16 units, not bytes.
constexpr std::size_t kMaxMods = 100000;
constexpr std::size_t kMaxPlugins = 100000;
constexpr int kMaxText = 4096;
// The INI files a list may carry: export reads just these, and read_list refuses a list that names
// another.
const QStringList kIniFiles = {QStringLiteral("Fallout.ini"), QStringLiteral("FalloutPrefs.ini")};

// toStdString gives UTF-8, which the JSON library needs: its dump throws on text that is not valid
// UTF-8.
std::string text(const QString &value) { return value.toStdString(); }

// Facts that are not known are left out rather than written empty, since optional_text refuses a
// member that is present but empty. A negative size means unknown, so a size of 0 is still
// written. The game and file ID go in only beside a mod ID, which read_source demands in a "nexus"
// object.
Json source_json(const ModlistSource &source)
{
    Json json = Json::object();
    if (!source.nexus_mod_id.isEmpty()) {
        Json nexus = {{"game", text(source.nexus_game)}, {"mod_id", text(source.nexus_mod_id)}};
        if (!source.nexus_file_id.isEmpty())
            nexus["file_id"] = text(source.nexus_file_id);
        json["nexus"] = nexus;
    }
    if (!source.md5.isEmpty())
        json["md5"] = source.md5.toStdString();
    if (source.size >= 0)
        json["size"] = source.size;
    if (!source.url.isEmpty())
        json["url"] = text(source.url);
    if (!source.file_name.isEmpty())
        json["file_name"] = text(source.file_name);
    return json;
}

Json mod_json(const ModlistMod &mod)
{
    Json json = {{"name", text(mod.name)}, {"enabled", mod.enabled}, {"source", source_json(mod.source)}};
    // The choices come as JSON text and are parsed again, so that they stand in the list as nested
    // JSON and not as one quoted string.
    if (mod.fomod_choices)
        json["fomod_choices"] = Json::parse(fomod::choices_json(*mod.fomod_choices).toStdString());
    return json;
}

// Starting from Json::array() makes an empty list come out as []; a default Json would be null,
// which read_list refuses as the wrong kind.
Json texts(const QStringList &list)
{
    Json json = Json::array();
    for (const QString &item : list)
        json.push_back(text(item));
    return json;
}

// The reader's checks: each throws a Failure naming what is wrong.
[[noreturn]] void refuse(const QString &why) { throw Failure{why}; }

// The reference points into object and lives no longer than it does.
const Json &member(const Json &object, const char *name, Json::value_t kind, const QString &where)
{
    const auto found = object.find(name);
    if (found == object.end())
        refuse(QStringLiteral("%1 has no \"%2\"").arg(where, QLatin1String(name)));
    // The parser stores 5 as unsigned and -5 as signed. Where an unsigned number is asked for,
    // both pass here, so the caller has to check the range, as read_list does for the version.
    if (found->type() != kind && !(kind == Json::value_t::number_unsigned && found->is_number_integer()))
        refuse(QStringLiteral("%1 has a \"%2\" of the wrong kind").arg(where, QLatin1String(name)));
    return *found;
}

// Checks the kind itself, so it may be given a value that did not come through member. The length
// is measured after decoding, and a NUL character is refused as well.
QString bounded_text(const Json &value, const QString &where, bool may_be_empty = false)
{
    if (!value.is_string())
        refuse(QStringLiteral("%1 is not a text").arg(where));
    const QString read = QString::fromStdString(value.get<std::string>());
    if (read.size() > kMaxText || (!may_be_empty && read.isEmpty()) || read.contains(QChar(0)))
        refuse(QStringLiteral("%1 is empty or too long").arg(where));
    return read;
}

// A missing member gives an empty text, while one that is present must hold something. An empty
// result therefore means the member was not there.
QString optional_text(const Json &object, const char *name, const QString &where)
{
    const auto found = object.find(name);
    return found == object.end() ? QString() : bounded_text(*found, where + QLatin1Char(' ') + QLatin1String(name));
}

// IDs stay texts and are not converted to numbers, so this checks their form only: plain ASCII
// digits, from 1 to 20 of them.
bool all_digits(const QString &value)
{
    for (const QChar c : value)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    return !value.isEmpty() && value.size() <= 20;
}

// An empty text passes, so the caller has to check the length as well.
bool is_hex(const QString &value)
{
    for (const QChar c : value)
        if (!c.isDigit() && !(c.toLower() >= QLatin1Char('a') && c.toLower() <= QLatin1Char('f')))
            return false;
    return true;
}

ModlistSource read_source(const Json &json, const QString &where)
{
    ModlistSource source;
    if (!json.is_object())
        refuse(where + QStringLiteral(" is not an object"));
    if (const auto nexus = json.find("nexus"); nexus != json.end()) {
        if (!nexus->is_object())
            refuse(where + QStringLiteral("'s \"nexus\" is not an object"));
        // The game and file ID may be missing, but a "nexus" object without a mod ID is refused.
        source.nexus_game = optional_text(*nexus, "game", where);
        source.nexus_mod_id = bounded_text(member(*nexus, "mod_id", Json::value_t::string, where), where);
        source.nexus_file_id = optional_text(*nexus, "file_id", where);
        if (!all_digits(source.nexus_mod_id) || (!source.nexus_file_id.isEmpty() && !all_digits(source.nexus_file_id)))
            refuse(where + QStringLiteral(" has a Nexus Mods ID that is not a number"));
    }
    const QString md5 = optional_text(json, "md5", where);
    if (!md5.isEmpty()) {
        if (md5.size() != 32 || !is_hex(md5))
            refuse(where + QStringLiteral(" has an MD5 that is not 32 hex digits"));
        // Lower case, the form source_of also gives, so that hashes can be compared byte by byte.
        source.md5 = md5.toLower().toLatin1();
    }
    if (const auto size = json.find("size"); size != json.end()) {
        // The sign is checked after the conversion to qint64, which also catches numbers too large
        // for it: 9223372036854775808 turns negative and is refused.
        if (!size->is_number_integer() || size->get<qint64>() < 0)
            refuse(where + QStringLiteral(" has a size that is not a number of bytes"));
        source.size = size->get<qint64>();
    }
    source.url = optional_text(json, "url", where);
    if (!source.url.isEmpty()) {
        const QUrl url(source.url, QUrl::StrictMode);
        // Schemes such as file or nxm are refused here; source_of applies the same rule when it
        // exports a URL.
        if (!url.isValid() || (url.scheme() != QLatin1String("https") && url.scheme() != QLatin1String("http")))
            refuse(where + QStringLiteral(" has a URL that is not http or https"));
    }
    source.file_name = optional_text(json, "file_name", where);
    // Demands a bare file name: "a/b.7z", ".." and ".hidden" are all refused. A missing name is
    // empty and passes.
    if (source.file_name.contains(QLatin1Char('/')) || source.file_name.contains(QLatin1Char('\\'))
        || source.file_name == QLatin1String("..") || source.file_name.startsWith(QLatin1Char('.')))
        refuse(where + QStringLiteral(" has a file name that is not one"));
    return source;
}

ModlistMod read_mod(const Json &json, std::size_t index)
{
    // Messages count mods from 1, so index 0 is "mod 1". The name is read before the source and
    // choices so that their messages can give it too.
    const QString where = QStringLiteral("mod %1").arg(index + 1);
    if (!json.is_object())
        refuse(where + QStringLiteral(" is not an object"));
    ModlistMod mod;
    mod.name = bounded_text(member(json, "name", Json::value_t::string, where), where + QStringLiteral("'s name"));
    mod.enabled = member(json, "enabled", Json::value_t::boolean, where).get<bool>();
    if (const auto source = json.find("source"); source != json.end())
        mod.source = read_source(*source, QStringLiteral("%1 (%2)").arg(where, mod.name));
    if (const auto choices = json.find("fomod_choices"); choices != json.end()) {
        // read_choices_json takes bytes, so the parsed member is dumped to text again. Its error
        // is wrapped with the mod's name.
        auto read = fomod::read_choices_json(QByteArray::fromStdString(choices->dump()));
        if (!read)
            refuse(QStringLiteral("%1 (%2) has FOMOD choices that cannot be read: %3")
                       .arg(where, mod.name, read.error()));
        mod.fomod_choices = std::move(read.value());
    }
    return mod;
}

QStringList read_names(const Json &json, const char *what)
{
    // The size is checked before the first name is read, so an oversized array costs no further
    // work.
    if (!json.is_array() || json.size() > kMaxPlugins)
        refuse(QStringLiteral("the list's %1 is not a list of names").arg(QLatin1String(what)));
    QStringList names;
    for (const Json &name : json)
        names << bounded_text(name, QStringLiteral("a name in the list's %1").arg(QLatin1String(what)));
    return names;
}

OwnModlist read_list(const Json &json)
{
    if (!json.is_object())
        refuse(QStringLiteral("the file is not a modlist"));
    const auto format = json.find("format");
    // The kind is checked before get, because get<std::string> on another kind throws the
    // library's own exception, which read_own_modlist would report as a damaged file.
    if (format == json.end() || !format->is_string() || format->get<std::string>() != kOwnModlistFormat)
        refuse(QStringLiteral("the file is not an Ozmarel modlist"));
    const Json &version = member(json, "format_version", Json::value_t::number_unsigned, QStringLiteral("the list"));
    // Checked before the rest is read, so a list of a newer format gets this message and not one
    // about a member it lacks or holds differently.
    if (version.get<qint64>() > kOwnModlistVersion || version.get<qint64>() < 1)
        refuse(QStringLiteral("the modlist is of format version %1, and this version of Ozmarel reads up to %2")
                   .arg(version.get<qint64>())
                   .arg(kOwnModlistVersion));
    OwnModlist list;
    list.name = bounded_text(member(json, "name", Json::value_t::string, QStringLiteral("the list")),
                             QStringLiteral("the list's name"));
    const Json &mods = member(json, "mods", Json::value_t::array, QStringLiteral("the list"));
    if (mods.size() > kMaxMods)
        refuse(QStringLiteral("the list has more than %1 mods").arg(kMaxMods));
    for (std::size_t index = 0; index < mods.size(); ++index)
        list.mods.push_back(read_mod(mods[index], index));
    // A list may leave out "plugins", but where the object stands it needs both of its arrays.
    if (const auto plugins = json.find("plugins"); plugins != json.end()) {
        if (!plugins->is_object())
            refuse(QStringLiteral("the list's plugins are not an object"));
        list.load_order = read_names(member(*plugins, "load_order", Json::value_t::array, QStringLiteral("plugins")),
                                     "load order");
        list.active = read_names(member(*plugins, "active", Json::value_t::array, QStringLiteral("plugins")),
                                 "active plugins");
    }
    if (const auto ini = json.find("ini"); ini != json.end()) {
        if (!ini->is_object())
            refuse(QStringLiteral("the list's INI keys are not an object"));
        for (const auto &[file, keys] : ini->items()) {
            const QString given = QString::fromStdString(file);
            // Finds the file whatever its case: "fallout.INI" gives index 0. The given name is
            // escaped so that its dot matches only a dot, and indexOf with an expression demands a
            // match of the whole entry.
            const int known = kIniFiles.indexOf(QRegularExpression(QRegularExpression::escape(given),
                                                                   QRegularExpression::CaseInsensitiveOption));
            if (known < 0 || !keys.is_array() || keys.size() > kMaxPlugins)
                refuse(QStringLiteral("the list's INI keys name a file it may not set: %1").arg(given.left(80)));
            // Keys are stored under our own spelling, so "Fallout.ini" and "fallout.ini" in one
            // list add to the same entry.
            const QString &name = kIniFiles[known];
            for (const Json &key : keys) {
                const QString where = QStringLiteral("a key of %1").arg(name);
                if (!key.is_object())
                    refuse(where + QStringLiteral(" is not an object"));
                // A value may be empty, as in "key=", but a section or key name may not.
                list.ini[name].push_back(
                    {bounded_text(member(key, "section", Json::value_t::string, where), where),
                     bounded_text(member(key, "key", Json::value_t::string, where), where),
                     bounded_text(member(key, "value", Json::value_t::string, where), where, true)});
            }
        }
    }
    return list;
}

// The facts the record's archive still gives, where it stands yet.
void add_record_archive(const ModRecord &record, ModlistSource &source)
{
    const Json file = record.json().value("file", Json());
    if (!file.is_string())
        return;
    const QFileInfo archive(QString::fromStdString(file.get<std::string>()));
    // Only gaps are filled, so facts from the manifest or the downloads go before the record's.
    // The name is taken from the path even if the archive is gone.
    if (source.file_name.isEmpty() && !archive.fileName().isEmpty())
        source.file_name = archive.fileName();
    // A relative path would be looked up from the program's working folder and could hit some
    // other file, so just an absolute one is measured.
    if (source.size < 0 && archive.isFile() && archive.isAbsolute())
        source.size = archive.size();
}

// The first download that matches by hash or by path wins. md5 has to be in lower case already,
// and an empty hash or path matches nothing. The result points into downloads, so that vector must
// outlive it.
const KnownArchive *known_archive(const std::vector<KnownArchive> &downloads, const QByteArray &md5, const QString &path)
{
    for (const KnownArchive &archive : downloads)
        if ((!md5.isEmpty() && archive.md5.toLower() == md5) || (!path.isEmpty() && archive.path == path))
            return &archive;
    return nullptr;
}

// Gathers from the most to the least direct: the manifest's origin and hash, then a matching
// download, then the record's archive. The hash is settled first because known_archive searches by
// it.
ModlistSource source_of(const Manifest &manifest, const ModRecord &record, const std::vector<KnownArchive> &downloads)
{
    ModlistSource source;
    if (manifest.origin) {
        source.nexus_game = manifest.origin->game;
        source.nexus_mod_id = manifest.origin->mod_id;
        source.nexus_file_id = manifest.origin->file_id;
        source.file_name = manifest.origin->file_name;
    }
    source.md5 = (manifest.archive_md5.isEmpty() ? kept_archive_md5(manifest.id) : manifest.archive_md5).toLower();
    const Json file = record.json().value("file", Json());
    const QString archive_path = file.is_string() ? QString::fromStdString(file.get<std::string>()) : QString();
    if (const KnownArchive *known = known_archive(downloads, source.md5, archive_path)) {
        source.size = known->size;
        // An nxm link lasts a few hours: the mod and file IDs stand for it.
        const QString scheme = QUrl(known->url).scheme();
        if (scheme == QLatin1String("https") || scheme == QLatin1String("http"))
            source.url = known->url;
        if (source.file_name.isEmpty())
            source.file_name = known->file_name;
    }
    add_record_archive(record, source);
    return source;
}

Result<QMap<QString, std::vector<ModlistIniKey>>> own_ini_keys(const QString &game_folder, const ModProfile &profile)
{
    QMap<QString, std::vector<ModlistIniKey>> keys;
    if (!profile.keeps_ini)
        return keys;
    // Without the folder there is nothing to export, so the list just carries no INI keys. A file
    // that exists but cannot be read is a failure, since its keys would be missing unnoticed.
    const auto folder = find_my_games_folder(game_folder);
    if (!folder)
        return keys;
    for (const QString &name : kIniFiles) {
        QFile file(QDir(folder.value()).filePath(name));
        if (!file.exists())
            continue;
        if (!file.open(QIODevice::ReadOnly))
            return Failure{QStringLiteral("Cannot read %1: %2").arg(file.fileName(), file.errorString())};
        keys[name] = ini_keys(file.readAll());
    }
    return keys;
}

} // namespace

QStringList OwnModlist::mods_without_source() const
{
    QStringList names;
    for (const ModlistMod &mod : mods)
        if (!mod.source.known())
            names << mod.name;
    return names;
}

QByteArray own_modlist_bytes(const OwnModlist &list)
{
    Json mods = Json::array();
    for (const ModlistMod &mod : list.mods)
        mods.push_back(mod_json(mod));
    Json json = {{"format", kOwnModlistFormat}, {"format_version", kOwnModlistVersion}, {"name", text(list.name)},
                 {"game", "FalloutNV"}, {"mods", mods},
                 {"plugins", {{"load_order", texts(list.load_order)}, {"active", texts(list.active)}}}};
    Json ini = Json::object();
    for (auto file = list.ini.begin(); file != list.ini.end(); ++file) {
        Json keys = Json::array();
        // The braces become a JSON object, because each inner pair starts with a string.
        for (const ModlistIniKey &key : file.value())
            keys.push_back({{"section", text(key.section)}, {"key", text(key.key)}, {"value", text(key.value)}});
        ini[text(file.key())] = keys;
    }
    json["ini"] = ini;
    // dump indents by two spaces, and ordered_json keeps the members in the order they were added,
    // so "format" comes first.
    return QByteArray::fromStdString(json.dump(2)) + '\n';
}

// The size is checked before parsing, so an oversized file is never turned into JSON. The shift by
// 20 gives MiB: 1048576 bytes become 1.
Result<OwnModlist> read_own_modlist(const QByteArray &bytes)
{
    if (bytes.size() > kOwnModlistMaxBytes)
        return Failure{QStringLiteral("the modlist is larger than %1 MiB").arg(kOwnModlistMaxBytes >> 20)};
    // Each refusal in the reader ends here, so no exception for a bad list reaches the caller. The
    // clause for std::exception takes what the JSON library throws.
    try {
        return read_list(Json::parse(bytes.constData(), bytes.constData() + bytes.size()));
    } catch (const Failure &failure) {
        return Failure{QStringLiteral("Cannot read the modlist: ") + failure.description};
    } catch (const std::exception &) {
        return Failure{QStringLiteral("Cannot read the modlist: the file is damaged (not JSON)")};
    }
}

// A quick guess from the first 256 bytes, without parsing. It relies on "format" standing near the
// start, where own_modlist_bytes puts it; read_list makes the real check.
bool looks_like_own_modlist(const QByteArray &bytes)
{
    const QByteArray start = bytes.left(256);
    return start.trimmed().startsWith('{') && start.contains(QByteArray("\"") + kOwnModlistFormat + '"');
}

// Reads the keys in file order. Of a key given twice in a section, in whatever case, the first
// stays: "[Main]", "a=1", "A=2" gives one key a with the value 1.
std::vector<ModlistIniKey> ini_keys(const QByteArray &text)
{
    std::vector<ModlistIniKey> keys;
    QSet<QString> seen;
    QString section;
    for (QByteArray line : text.split('\n')) {
        // Trimming also removes the carriage return that splitting at the line feed leaves behind.
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith(';') || line.startsWith('#'))
            continue;
        if (line.startsWith('[') && line.endsWith(']')) {
            section = from_windows_1252(line.mid(1, line.size() - 2).trimmed());
            continue;
        }
        const int equals = line.indexOf('=');
        // Drops lines without "=", lines that begin with it, and those before the first section
        // header. The split is at the first "=", so "a=b=c" gives the key a and the value "b=c"; a
        // ";" after the value stays part of it.
        if (equals <= 0 || section.isEmpty())
            continue;
        const QString key = from_windows_1252(line.left(equals).trimmed());
        // A line feed separates section and key because neither can contain one after the split.
        // Without it, section "a" with key "bc" and section "ab" with key "c" would be taken for
        // the same.
        const QString folded = section.toCaseFolded() + QLatin1Char('\n') + key.toCaseFolded();
        if (seen.contains(folded))
            continue;
        seen.insert(folded);
        keys.push_back({section, key, from_windows_1252(line.mid(equals + 1).trimmed())});
    }
    return keys;
}

Result<OwnModlist> current_setup_modlist(const QString &game_folder, const std::vector<ModRecord> &records,
                                         const std::vector<KnownArchive> &downloads)
{
    if (game_folder.isEmpty())
        return Failure{QStringLiteral("No FNV path set!"), FailureKind::NotStarted};
    auto setup = open_live_setup(game_folder, records);
    if (!setup)
        return setup.failure();
    OwnModlist list;
    list.name = setup.value().profiles.current;
    for (std::size_t row = 0; row < records.size(); ++row) {
        ModlistMod mod;
        mod.name = records[row].name();
        if (row < setup.value().links.size() && setup.value().links[row]) {
            const Manifest &manifest = setup.value().manifests[*setup.value().links[row]];
            mod.source = source_of(manifest, records[row], downloads);
            mod.fomod_choices = manifest.fomod_choices;
            // A mod whose files are not kept cannot be switched off, so it is exported as on.
            mod.enabled = !manifest.kept || setup.value().enabled(manifest.id);
        } else {
            // No manifest is linked to this record, so the archive path in it is the sole source
            // of facts.
            add_record_archive(records[row], mod.source);
        }
        list.mods.push_back(std::move(mod));
    }
    auto plugins = open_game_plugins(game_folder);
    if (!plugins)
        return plugins.failure();
    // The load order holds all the names, and the active ones go into a list of their own;
    // apply_modlist_plugins_and_ini needs both.
    list.load_order = plugins.value().order.names();
    list.active = plugins.value().order.active_names();
    auto ini = own_ini_keys(game_folder, setup.value().profiles.current_profile());
    if (!ini)
        return ini.failure();
    list.ini = std::move(ini.value());
    return list;
}

namespace {

// All keys are worked into the text in memory and the file is written once at the end, so a key
// that is refused leaves it as it was. A file that does not exist yet starts from an empty text.
Status set_ini_keys(const QString &path, const std::vector<ModlistIniKey> &keys)
{
    QFile file(path);
    QByteArray text;
    if (file.exists()) {
        if (!file.open(QIODevice::ReadOnly))
            return Failure{QStringLiteral("Cannot read %1: %2").arg(path, file.errorString())};
        text = file.readAll();
        if (const auto why = why_ini_not_editable(text))
            return Failure{QStringLiteral("Cannot edit %1: %2").arg(path, *why)};
    }
    for (const ModlistIniKey &key : keys) {
        const auto section = to_windows_1252(key.section);
        const auto name = to_windows_1252(key.key);
        const auto value = to_windows_1252(key.value);
        // A key is refused if it cannot be put into Windows-1252. A line feed in a section or
        // value would start another line, and a "=" in a name would move the place where ini_keys
        // splits it.
        if (!section || !name || !value || section->contains('\n') || name->contains('=') || value->contains('\n'))
            return Failure{QStringLiteral("The list's key %1 of %2 cannot be written").arg(key.key, path)};
        text = ini_with_value(text, *section, *name, *value);
    }
    // A code other than 0 is an error number, which strerror puts into words.
    if (const int code = replace_file_itself(path, text))
        return Failure{QStringLiteral("Cannot write %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(code)))};
    return success();
}

} // namespace

Status apply_modlist_plugins_and_ini(const QString &game_folder, const OwnModlist &list)
{
    auto plugins = open_game_plugins(game_folder);
    if (!plugins)
        return plugins.failure();
    LoadOrderList order;
    order.names = list.load_order;
    order.marked = list.active;
    if (const auto applied = apply_load_order_list(plugins.value().order, order, true); !applied)
        return applied.failure();
    // The plugins are saved before the INI part begins, so a failure further down leaves the new
    // load order in place.
    if (const Status saved = save_game_plugins(plugins.value()); !saved)
        return saved;
    // Returning here leaves the profile's keeps_ini setting alone when the list brings no keys.
    if (list.ini.isEmpty())
        return success();
    if (const Status kept = set_keeps_ini(game_folder, true); !kept)
        return kept;
    const auto folder = find_my_games_folder(game_folder);
    // Unlike in own_ini_keys, a missing folder is a failure here: the list has keys to set and
    // there is nowhere to write them.
    if (!folder)
        return Failure{QStringLiteral("The game's INI folder was not found: ") + folder.error()};
    // Files are written one after another, and the first failure stops the loop; those written
    // before it keep their new values.
    for (auto file = list.ini.begin(); file != list.ini.end(); ++file)
        if (const Status set = set_ini_keys(QDir(folder.value()).filePath(file.key()), file.value()); !set)
            return set;
    return success();
}

Status save_own_modlist(const OwnModlist &list, const QString &path)
{
    if (const int code = replace_whole_file(path, own_modlist_bytes(list)))
        return Failure{QStringLiteral("Cannot write %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(code)))};
    return success();
}

QString exported_text(const OwnModlist &list, const QString &path)
{
    return QStringLiteral("Exported modlist %1 (%2 mods) to %3").arg(list.name).arg(list.mods.size()).arg(path);
}

} // namespace ozmarel
