#include "install/fomod/fomod_archive.h"

#include <algorithm>

namespace ozmarel::fomod {

namespace {

bool is_folder_entry(const QString &entry)
{
    return entry.endsWith(QLatin1Char('/')) || entry.endsWith(QLatin1Char('\\'));
}

bool is_drive_path(const QString &path)
{
    return path.size() >= 2 && path[1] == QLatin1Char(':') && path[0].isLetter();
}

// What follows the first count components of a cleaned path.
QString after_components(const QString &path, int count)
{
    int position = 0;
    for (int i = 0; i < count; ++i)
        position = path.indexOf(QLatin1Char('/'), position) + 1;
    return path.mid(position);
}

int component_count(const QString &clean)
{
    return clean.isEmpty() ? 0 : clean.count(QLatin1Char('/')) + 1;
}

QString with_capital(QString text)
{
    if (!text.isEmpty())
        text[0] = text[0].toUpper();
    return text;
}

} // namespace

CleanPath clean_path(const QString &path)
{
    QString text = path;
    text.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (text.startsWith(QLatin1Char('/')) || is_drive_path(text))
        return {QString(), CleanPath::Problem::Absolute};
    QStringList parts;
    const auto pieces = text.splitRef(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QStringRef &piece : pieces) {
        if (piece == QLatin1String("."))
            continue;
        if (piece == QLatin1String("..")) {
            if (parts.isEmpty())
                return {QString(), CleanPath::Problem::Escapes};
            parts.removeLast();
            continue;
        }
        parts << piece.toString();
    }
    return {parts.join(QLatin1Char('/')), CleanPath::Problem::None};
}

std::optional<FomodLocation> detect_fomod(const QStringList &entries)
{
    std::optional<FomodLocation> found;
    int found_depth = 0;
    QStringList info_entries; // {fomod folder in lower case, entry} pairs, flattened
    for (const QString &entry : entries) {
        if (is_folder_entry(entry))
            continue;
        const CleanPath clean = clean_path(entry);
        if (clean.problem != CleanPath::Problem::None)
            continue;
        const QStringList parts = clean.path.split(QLatin1Char('/'));
        if (parts.size() < 2 || parts[parts.size() - 2].compare(QLatin1String("fomod"), Qt::CaseInsensitive) != 0)
            continue;
        const QString file = parts.last();
        if (file.compare(QLatin1String("info.xml"), Qt::CaseInsensitive) == 0) {
            info_entries << parts.mid(0, parts.size() - 1).join(QLatin1Char('/')).toLower() << entry;
        } else if (file.compare(QLatin1String("ModuleConfig.xml"), Qt::CaseInsensitive) == 0
                   && (!found || parts.size() < found_depth)) {
            found = FomodLocation{parts.mid(0, parts.size() - 2).join(QLatin1Char('/')), entry, {}};
            found_depth = parts.size();
        }
    }
    if (!found)
        return found;
    const QString folder = clean_path(found->module_config_entry).path.section(QLatin1Char('/'), 0, -2).toLower();
    for (int i = 0; i + 1 < info_entries.size(); i += 2) {
        if (info_entries[i] == folder) {
            found->info_entry = info_entries[i + 1];
            break;
        }
    }
    return found;
}

ArchiveEntries::ArchiveEntries(const QStringList &entries)
{
    sorted_.reserve(std::size_t(entries.size()));
    for (const QString &name : entries) {
        const CleanPath clean = clean_path(name);
        if (clean.problem != CleanPath::Problem::None || clean.path.isEmpty())
            continue;
        sorted_.push_back(Entry{clean.path.toLower(), clean.path, name, is_folder_entry(name)});
    }
    std::stable_sort(sorted_.begin(), sorted_.end(),
                     [](const Entry &a, const Entry &b) { return a.key < b.key; });
}

std::vector<ArchiveEntries::Entry>::const_iterator ArchiveEntries::first_at_or_after(const QString &key) const
{
    return std::lower_bound(sorted_.begin(), sorted_.end(), key,
                            [](const Entry &entry, const QString &wanted) { return entry.key < wanted; });
}

std::optional<QString> ArchiveEntries::file(const QString &path) const
{
    const QString key = path.toLower();
    for (auto it = first_at_or_after(key); it != sorted_.end() && it->key == key; ++it) {
        if (!it->folder)
            return it->name;
    }
    return std::nullopt;
}

bool ArchiveEntries::has_folder(const QString &path) const
{
    if (path.isEmpty())
        return true;
    const QString key = path.toLower();
    for (auto it = first_at_or_after(key); it != sorted_.end() && it->key == key; ++it) {
        if (it->folder)
            return true;
    }
    const QString prefix = key + QLatin1Char('/');
    const auto below = first_at_or_after(prefix);
    return below != sorted_.end() && below->key.startsWith(prefix);
}

std::vector<std::pair<QString, QString>> ArchiveEntries::files_under(const QString &folder) const
{
    const QString prefix = folder.isEmpty() ? QString() : folder.toLower() + QLatin1Char('/');
    const int depth = component_count(folder);
    std::vector<std::pair<QString, QString>> files;
    for (auto it = first_at_or_after(prefix); it != sorted_.end() && it->key.startsWith(prefix); ++it) {
        if (!it->folder)
            files.emplace_back(it->name, after_components(it->path, depth));
    }
    return files;
}

QString FomodInstaller::module_name() const
{
    if (!config.name.isEmpty())
        return config.name;
    if (!info.name.isEmpty())
        return info.name;
    return location.root.section(QLatin1Char('/'), -1);
}

std::optional<QString> FomodInstaller::archive_path(const QString &installer_path) const
{
    // A leading separator is taken as the mod's root, as the players' tools do.
    QString relative = installer_path.trimmed();
    while (relative.startsWith(QLatin1Char('/')) || relative.startsWith(QLatin1Char('\\')))
        relative.remove(0, 1);
    const CleanPath clean =
        clean_path(location.root.isEmpty() ? relative : location.root + QLatin1Char('/') + relative);
    if (clean.problem != CleanPath::Problem::None)
        return std::nullopt;
    return clean.path;
}

Result<QByteArray> read_bounded(const EntryReader &read, const QString &entry, qint64 max_bytes,
                                const QString &what)
{
    auto bytes = read(entry, max_bytes);
    if (!bytes)
        return Failure{QStringLiteral("Cannot read %1 %2 from the archive: %3").arg(what, entry, bytes.error())};
    if (bytes->size() > max_bytes) {
        return Failure{QStringLiteral("%1 %2 is larger than %3 MiB, more than an installer may use")
                           .arg(with_capital(what), entry, QString::number(max_bytes / (1024 * 1024)))};
    }
    return bytes;
}

Result<FomodInstaller> load_fomod(const QStringList &entries, const EntryReader &read)
{
    const auto location = detect_fomod(entries);
    if (!location)
        return Failure{QStringLiteral("The archive holds no installer (fomod/ModuleConfig.xml)")};
    const auto bytes = read_bounded(read, location->module_config_entry, kMaxInstallerXmlBytes,
                                    QStringLiteral("the installer's"));
    if (!bytes)
        return Failure{bytes.error()};
    auto config = read_module_config(bytes.value());
    if (!config)
        return Failure{config.error()};
    ModuleInfo info;
    if (!location->info_entry.isEmpty()) {
        const auto info_bytes = read_bounded(read, location->info_entry, kMaxInstallerXmlBytes,
                                             QStringLiteral("the installer's"));
        if (info_bytes)
            info = read_module_info(info_bytes.value());
    }
    return FomodInstaller{*location, std::move(config.value()), std::move(info), ArchiveEntries(entries)};
}

Result<QByteArray> read_installer_image(const FomodInstaller &installer, const EntryReader &read,
                                        const QString &image_path)
{
    const auto path = installer.archive_path(image_path);
    const auto entry = path ? installer.entries.file(*path) : std::nullopt;
    if (!entry)
        return Failure{QStringLiteral("The archive does not hold the image %1").arg(image_path)};
    return read_bounded(read, *entry, kMaxImageBytes, QStringLiteral("the image"));
}

} // namespace ozmarel::fomod
