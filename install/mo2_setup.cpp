/*
 * Reads a Mod Organizer 2 setup from disk into a Mo2Setup and refuses one it cannot represent.
 * ModOrganizer.ini comes first, as it says where the mods, profiles and overwrite folders stand.
 * The mods are walked next, which also yields the sorted list of mod folders; each profile's
 * modlist.txt is then checked against that list, so mods have to be read before profiles. The
 * overwrite folder is walked last, with its targets worked out anew. Every step hands its failure
 * straight up, so a caller gets either a complete setup or an error.
 */
#include "install/mo2_setup.h"

#include "game/windows_1252.h"
#include "install/game_tree.h"

#include <QDir>
#include <QFileInfo>
#include <QUrl>
#include <QSet>

#include <algorithm>

namespace ozmarel {

namespace {

// No file of a setup that is read whole comes near this; a larger one is no
// such file, and is never read into memory.
constexpr qint64 kMo2TextLimit = 16 * 1024 * 1024;
// The mod folder itself is depth 0, so folders down to 64 levels below it are listed and a deeper
// one fails the read. This bounds the recursion of mo2_walk.
constexpr int kMo2DepthLimit = 64;

// Reads the raw text after the equals sign in one pass. Quotes are dropped and only switch whether
// a semicolon starts a comment: "a;b" in quotes gives a;b, without them just a.
QString mo2_unescaped_value(const QString &raw)
{
    QString value;
    bool quoted = false;
    for (int i = 0; i < raw.size(); ++i) {
        const QChar c = raw[i];
        if (c == QLatin1Char('"')) {
            quoted = !quoted;
        } else if (c == QLatin1Char('\\') && i + 1 < raw.size()) {
            // Taking the next character here keeps an escaped quote from switching quoted, and
            // turns a doubled backslash into one: C:\\Mods becomes C:\Mods. A backslash at the
            // very end has nothing to escape and is kept.
            const QChar next = raw[++i];
            value += next == QLatin1Char('n') ? QChar(QLatin1Char('\n'))
                   : next == QLatin1Char('t') ? QChar(QLatin1Char('\t'))
                   : next == QLatin1Char('r') ? QChar(QLatin1Char('\r'))
                                              : next;
        } else if (c == QLatin1Char(';') && !quoted) {
            break;
        } else {
            value += c;
        }
    }
    value = value.trimmed();
    // The prefix is 11 characters and the closing bracket one more, hence 12: @ByteArray(Default)
    // has 19, which leaves the 7 of Default.
    if (value.startsWith(QLatin1String("@ByteArray(")) && value.endsWith(QLatin1Char(')')))
        value = value.mid(11, value.size() - 12);
    return value;
}

// With required false, a missing file reads as empty bytes, which Mo2Ini::parse turns into an INI
// without values. Something else standing under that name, such as a folder, fails either way.
Result<QByteArray> mo2_read_text(GameTree &tree, const QString &path, bool required)
{
    const auto entry = tree.look(path);
    if (!entry)
        return entry.failure();
    if (entry->kind != TreeEntry::File) {
        if (!required && entry->kind == TreeEntry::Nothing)
            return QByteArray();
        return Failure{QStringLiteral("%1 is no file in the setup %2").arg(path, tree.root())};
    }
    // The size comes from the look above, so a file over the limit is refused before any of it is
    // read.
    if (entry->size > kMo2TextLimit)
        return Failure{QStringLiteral("%1 in the setup %2 is too large to be what it is named").arg(path, tree.root())};
    return tree.read(path);
}

// Trimming also takes off the carriage return that Windows line ends leave after the split.
QStringList mo2_lines(const QString &text)
{
    QStringList lines;
    for (QString line : text.split(QLatin1Char('\n'))) {
        line = line.trimmed();
        if (!line.isEmpty() && !line.startsWith(QLatin1Char('#')))
            lines << line;
    }
    return lines;
}

using Mo2Listing = std::vector<std::pair<QString, TreeEntry::Kind>>;

// The entry of listing named name, or else the one named so in another case.
std::optional<QString> mo2_find(const Mo2Listing &listing, const QString &name, TreeEntry::Kind kind)
{
    // Kept back until the loop ends, because an exact match may still follow. Among several names
    // that differ only in case, the first listed is taken.
    std::optional<QString> other_case;
    for (const auto &[found, found_kind] : listing) {
        if (found_kind != kind)
            continue;
        if (found == name)
            return found;
        if (!other_case && found.compare(name, Qt::CaseInsensitive) == 0)
            other_case = found;
    }
    return other_case;
}

// A folder ModOrganizer.ini names, as a path inside the setup.
Result<QString> mo2_folder_setting(const Mo2Ini &ini, const QString &key, const QString &fallback)
{
    QString value = ini.value(QStringLiteral("Settings"), key);
    value.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (value.isEmpty())
        return fallback;
    // The longer form is tried first: taking only "%BASE_DIR%" off "%BASE_DIR%/mods" would leave
    // "/mods" and not a path inside the setup.
    for (const QString &base : {QStringLiteral("%BASE_DIR%/"), QStringLiteral("%BASE_DIR%")})
        if (value.startsWith(base, Qt::CaseInsensitive)) {
            value = value.mid(base.size());
            break;
        }
    value = QDir::cleanPath(value);
    // Cleaning can reduce a value to ".", as it does with "mods/..". The whole setup would then be
    // read as one of its own folders.
    if (value.isEmpty() || value == QLatin1String("."))
        return Failure{QStringLiteral("ModOrganizer.ini's %1 names the setup folder itself").arg(key)};
    // The colon test catches a drive such as "D:/mods", which has no leading slash to tell it from
    // a relative path.
    if (!tree_components(value) || value.contains(QLatin1Char(':')))
        return Failure{QStringLiteral("ModOrganizer.ini's %1 (%2) lies outside the setup; only a setup that keeps "
                                      "its folders inside can be imported")
                           .arg(key, value)};
    return value;
}

// Adds each plain file under base to mod.files, going down folder by folder. base stays the same
// throughout while below grows, so a target is worked out from the path inside the mod alone.
Status mo2_walk(GameTree &tree, const QString &base, const QString &below, int depth, Mo2Mod &mod)
{
    if (depth > kMo2DepthLimit)
        return Failure{QStringLiteral("%1 in the setup is nested too deep").arg(base + QLatin1Char('/') + below)};
    const auto listing = tree.list(below.isEmpty() ? base : base + QLatin1Char('/') + below);
    if (!listing)
        return listing.failure();
    for (const auto &[name, kind] : listing.value()) {
        const QString path = below.isEmpty() ? name : below + QLatin1Char('/') + name;
        // Only the meta.ini at the top of the mod is Mod Organizer's own record; one in a
        // subfolder is installed like other files.
        if (depth == 0 && kind == TreeEntry::File && name.compare(QLatin1String("meta.ini"), Qt::CaseInsensitive) == 0)
            continue;
        if (kind == TreeEntry::Folder) {
            if (const Status walked = mo2_walk(tree, base, path, depth + 1, mod); !walked)
                return walked;
        } else if (kind == TreeEntry::File) {
            const int slash = path.indexOf(QLatin1Char('/'));
            // Only a first folder named root counts, in whatever case: "Root/nvse_loader.exe" goes
            // to "nvse_loader.exe", while "textures/root/x.dds" goes to
            // "Data/textures/root/x.dds". A plain file called root has no slash and goes to Data
            // too.
            const bool root = slash > 0 && path.left(slash).compare(QLatin1String("root"), Qt::CaseInsensitive) == 0;
            mod.files.push_back({base + QLatin1Char('/') + path,
                                 root ? path.mid(slash + 1) : QStringLiteral("Data/") + path});
        } else {
            mod.skipped << path;
        }
    }
    return success();
}

// Gives an origin only for a positive mod id. A missing modid reads as an empty string, which is
// no number, so a mod without a meta.ini simply has no origin.
std::optional<NexusOrigin> mo2_origin(const Mo2Ini &meta)
{
    const QString mod_id = meta.value(QStringLiteral("General"), QStringLiteral("modid"));
    bool number = false;
    // The conversion has to stand on the left: it sets number, which the right side then reads.
    if (mod_id.toLongLong(&number) <= 0 || !number)
        return std::nullopt;
    const QString game = meta.value(QStringLiteral("General"), QStringLiteral("gameName"));
    if (!game.isEmpty() && game.compare(QLatin1String("FalloutNV"), Qt::CaseInsensitive) != 0
        && game.compare(QLatin1String("newvegas"), Qt::CaseInsensitive) != 0)
        return std::nullopt; // a file of another game's site, such as a Mod Organizer plugin
    NexusOrigin origin;
    origin.game = QStringLiteral("newvegas");
    origin.mod_id = QString::number(mod_id.toLongLong());
    // The backslash is part of the key, as Qt writes arrays in INI files; keys are not unescaped
    // on parsing, so it is still there. Only the array's first entry is looked at.
    const QString file_id = meta.value(QStringLiteral("installedFiles"), QStringLiteral("1\\fileid"));
    if (file_id.toLongLong(&number) > 0 && number)
        origin.file_id = QString::number(file_id.toLongLong());
    origin.file_name = meta.value(QStringLiteral("General"), QStringLiteral("installationFile"));
    origin.file_version = meta.value(QStringLiteral("General"), QStringLiteral("version"));
    origin.mod_version = origin.file_version;
    return origin;
}

// Fills two lists: folders gets every folder name, separators too, since modlist.txt names both,
// while setup.mods gets only the real mods.
Status mo2_read_mods(GameTree &tree, const QString &mods_folder, Mo2Setup &setup, QStringList &folders)
{
    const auto listing = tree.list(mods_folder);
    if (!listing)
        return listing.failure();
    for (const auto &[name, kind] : listing.value()) {
        if (kind != TreeEntry::Folder)
            continue;
        folders << name;
        if (!mo2_separator_name(name).isEmpty())
            continue;
        Mo2Mod mod;
        mod.name = name;
        mod.folder = mods_folder + QLatin1Char('/') + name;
        if (const Status walked = mo2_walk(tree, mod.folder, QString(), 0, mod); !walked)
            return walked;
        const auto meta = mo2_read_text(tree, mod.folder + QStringLiteral("/meta.ini"), false);
        if (!meta)
            return meta.failure();
        mod.origin = mo2_origin(Mo2Ini::parse(meta.value()));
        setup.mods.push_back(std::move(mod));
    }
    std::sort(setup.mods.begin(), setup.mods.end(), [](const Mo2Mod &a, const Mo2Mod &b) { return a.name < b.name; });
    // mo2_read_order appends the folders a profile does not name in the order of this list, so
    // sorting it is what puts them in name order.
    std::sort(folders.begin(), folders.end());
    return success();
}

// A separator is always off, whatever mark its line had, and loses its suffix here; this is why
// the order is built from full folder names first.
Mo2Entry mo2_entry(const QString &folder, bool enabled)
{
    const QString separator = mo2_separator_name(folder);
    if (!separator.isEmpty())
        return {separator, false, true};
    return {folder, enabled, false};
}

// modlist.txt: the first line wins; a mod folder it does not name comes above
// them all, off, in name order.
Status mo2_read_order(const QString &text, const QString &profile, const QStringList &folders,
                      std::vector<Mo2Entry> &order)
{
    Mo2Listing listing;
    for (const QString &folder : folders)
        listing.push_back({folder, TreeEntry::Folder});
    QSet<QString> seen;
    for (const QString &line : mo2_lines(text)) {
        const QChar mark = line.front();
        if (mark == QLatin1Char('*'))
            continue; // the game's own files, which no folder holds
        // A line without a mark is taken whole as a name and counts as on, since only a minus
        // switches a mod off.
        const bool prefixed = mark == QLatin1Char('+') || mark == QLatin1Char('-');
        const QString name = (prefixed ? line.mid(1) : line).trimmed();
        if (name.isEmpty() || name.compare(QLatin1String("overwrite"), Qt::CaseInsensitive) == 0)
            continue;
        const auto folder = mo2_find(listing, name, TreeEntry::Folder);
        // Stopping here keeps a profile from being imported with a gap in its order.
        if (!folder)
            return Failure{QStringLiteral("profile %1's modlist.txt names the mod %2, which has no folder in the setup")
                               .arg(profile, name)};
        // The folder's own spelling is remembered, not the line's, so two lines that reach the
        // same folder in different case count as one.
        if (seen.contains(*folder))
            continue;
        seen.insert(*folder);
        // Each line goes to the front, which turns the file's highest-first order into lowest
        // first: "+B" then "-A" gives A (off), B (on). An unnamed folder C is appended below and
        // so ends up last.
        order.insert(order.begin(), mo2_entry(*folder, mark != QLatin1Char('-')));
    }
    for (const QString &folder : folders)
        if (!seen.contains(folder))
            order.push_back(mo2_entry(folder, false));
    return success();
}

Result<Mo2Profile> mo2_read_profile(GameTree &tree, const QString &path, const QString &name,
                                    const QStringList &folders)
{
    Mo2Profile profile;
    profile.name = name;
    const auto listing = tree.list(path);
    if (!listing)
        return listing.failure();
    // Looks the file up in the listing and opens it under the spelling found there, so
    // "ModList.txt" works on a file system that minds case. A file that is not listed gives empty
    // bytes, not a failure.
    const auto text = [&](const QString &file) -> Result<QByteArray> {
        const auto found = mo2_find(listing.value(), file, TreeEntry::File);
        return found ? mo2_read_text(tree, path + QLatin1Char('/') + *found, true) : QByteArray();
    };
    const auto modlist = text(QStringLiteral("modlist.txt"));
    if (!modlist)
        return modlist.failure();
    if (const Status read = mo2_read_order(QString::fromUtf8(modlist.value()), name, folders, profile.order); !read)
        return read.failure();
    const auto plugins = text(QStringLiteral("plugins.txt"));
    const auto load_order = text(QStringLiteral("loadorder.txt"));
    const auto settings = text(QStringLiteral("settings.ini"));
    if (!plugins || !load_order || !settings)
        return !plugins ? plugins.failure() : !load_order ? load_order.failure() : settings.failure();
    // The plugin list is decoded as Windows-1252, unlike the other lists, which are UTF-8. A
    // leading star is dropped, and a line counts as active with or without it.
    for (const QString &line : mo2_lines(from_windows_1252(plugins.value())))
        profile.active << (line.startsWith(QLatin1Char('*')) ? line.mid(1) : line);
    profile.load_order = mo2_lines(QString::fromUtf8(load_order.value()));
    // Without a usable loadorder.txt the active plugins serve as the whole order, so load_order is
    // empty only when active is too.
    if (profile.load_order.isEmpty())
        profile.load_order = profile.active;
    const QString local = Mo2Ini::parse(settings.value()).value(QStringLiteral("General"), QStringLiteral("LocalSettings"));
    profile.local_ini = local.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
    for (const QString &ini : {QStringLiteral("Fallout.ini"), QStringLiteral("FalloutPrefs.ini")}) {
        // Asked before reading, because text() gives empty bytes for a missing file and the
        // profile would then seem to have an empty INI of its own. The key keeps the spelling
        // given here, whatever the file's case.
        if (!mo2_find(listing.value(), ini, TreeEntry::File))
            continue;
        const auto bytes = text(ini);
        if (!bytes)
            return bytes.failure();
        profile.ini_files.insert(ini, bytes.value());
    }
    return profile;
}

} // namespace

Mo2Ini Mo2Ini::parse(const QByteArray &bytes)
{
    Mo2Ini ini;
    // Keys that come before the first section header land in General.
    QString section = QStringLiteral("general");
    for (QString line : QString::fromUtf8(bytes).split(QLatin1Char('\n'))) {
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')) || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            section = QUrl::fromPercentEncoding(line.mid(1, line.size() - 2).trimmed().toUtf8()).toLower();
            continue;
        }
        const int equals = line.indexOf(QLatin1Char('='));
        // A line without an equals sign, or with nothing before it, holds no key and is passed
        // over. The split is at the first one, so a value may contain more.
        if (equals <= 0)
            continue;
        const QString key = QUrl::fromPercentEncoding(line.left(equals).trimmed().toUtf8()).toLower();
        // A repeated key replaces the value before it, so the last one counts.
        ini.sections_[section].insert(key, mo2_unescaped_value(line.mid(equals + 1)));
    }
    return ini;
}

QString Mo2Ini::value(const QString &section, const QString &key) const
{
    // A missing section or key gives an empty string, just as an empty value does; callers cannot
    // tell the two apart.
    return sections_.value(section.toLower()).value(key.toLower());
}

QString mo2_separator_name(const QString &folder_name)
{
    static const QLatin1String suffix("_separator");
    // A folder named just "_separator" would leave an empty name, which callers read as no
    // separator, so it is treated as a mod.
    if (folder_name.size() <= suffix.size() || !folder_name.endsWith(suffix))
        return QString();
    return folder_name.left(folder_name.size() - suffix.size());
}

Result<Mo2Setup> read_mo2_setup(const QString &folder)
{
    Mo2Setup setup;
    setup.folder = QDir::cleanPath(QDir(folder).absolutePath());
    if (!QFileInfo(setup.folder).isDir())
        return Failure{QStringLiteral("%1 is no folder").arg(setup.folder)};
    GameTree tree(setup.folder);
    const auto root = tree.list(QString());
    if (!root)
        return root.failure();
    if (!mo2_find(root.value(), QStringLiteral("ModOrganizer.ini"), TreeEntry::File))
        return Failure{QStringLiteral("%1 holds no ModOrganizer.ini, so it is no Mod Organizer 2 setup").arg(setup.folder)};
    const auto ini_bytes = mo2_read_text(tree, *mo2_find(root.value(), QStringLiteral("ModOrganizer.ini"), TreeEntry::File), true);
    if (!ini_bytes)
        return ini_bytes.failure();
    const Mo2Ini ini = Mo2Ini::parse(ini_bytes.value());
    // Checked before the folder settings, which are all taken relative to the setup folder and
    // would point to the wrong place with another base.
    if (!ini.value(QStringLiteral("Settings"), QStringLiteral("base_directory")).isEmpty())
        return Failure{QStringLiteral("ModOrganizer.ini's base_directory moves the setup's folders elsewhere; only a "
                                      "setup that keeps them inside can be imported")};
    const auto mods = mo2_folder_setting(ini, QStringLiteral("mod_directory"), QStringLiteral("mods"));
    const auto profiles = mo2_folder_setting(ini, QStringLiteral("profiles_directory"), QStringLiteral("profiles"));
    const auto overwrite = mo2_folder_setting(ini, QStringLiteral("overwrite_directory"), QStringLiteral("overwrite"));
    if (!mods || !profiles || !overwrite)
        return !mods ? mods.failure() : !profiles ? profiles.failure() : overwrite.failure();
    QStringList folders;
    if (const Status read = mo2_read_mods(tree, mods.value(), setup, folders); !read)
        return read.failure();
    const auto profile_listing = tree.list(profiles.value());
    if (!profile_listing)
        return profile_listing.failure();
    for (const auto &[name, kind] : profile_listing.value()) {
        if (kind != TreeEntry::Folder)
            continue;
        auto profile = mo2_read_profile(tree, profiles.value() + QLatin1Char('/') + name, name, folders);
        if (!profile)
            return profile.failure();
        setup.profiles.push_back(std::move(profile.value()));
    }
    // Also makes sure that front() below has a profile to give.
    if (setup.profiles.empty())
        return Failure{QStringLiteral("the setup %1 has no profile").arg(setup.folder)};
    std::sort(setup.profiles.begin(), setup.profiles.end(),
              [](const Mo2Profile &a, const Mo2Profile &b) { return a.name < b.name; });
    setup.selected = ini.value(QStringLiteral("General"), QStringLiteral("selected_profile"));
    const auto selected = std::find_if(setup.profiles.begin(), setup.profiles.end(),
                                       [&](const Mo2Profile &p) { return p.name == setup.selected; });
    // The name has to match exactly. A setup that selects no profile, or one that is gone, gets
    // the first by name, so selected always names a profile in the list.
    if (selected == setup.profiles.end())
        setup.selected = setup.profiles.front().name;
    Mo2Mod written;
    written.name = QStringLiteral("Overwrite");
    written.folder = overwrite.value();
    // The walk sends "overwrite/Root/x.txt" to "x.txt"; the loop below replaces that with
    // "Data/Root/x.txt", cutting the folder name and its slash off the source path.
    if (const Status walked = mo2_walk(tree, written.folder, QString(), 0, written); !walked)
        return walked.failure();
    // Its files all go to Data: a Root/ folder there is what a program wrote.
    for (Mo2File &file : written.files)
        file.to = QStringLiteral("Data/") + file.from.mid(written.folder.size() + 1);
    // Left unset when there are no files, so the importer can take a set overwrite as one that has
    // something to install.
    if (!written.files.empty())
        setup.overwrite = std::move(written);
    return setup;
}

} // namespace ozmarel
