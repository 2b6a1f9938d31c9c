#include "install/installer_files.h"

#include <QHash>
#include <QSet>

#include <memory>

namespace ozmarel {

namespace {

// Before ModuleConfig.xml is read, the images it may name are kept up to this
// much in all; once it is read, only those it names.
constexpr qint64 kMostUnnamedImageBytes = 64 * 1024 * 1024;

bool may_be_image(const QString &path)
{
    static const QStringList kExtensions{QStringLiteral(".png"), QStringLiteral(".jpg"), QStringLiteral(".jpeg"),
                                         QStringLiteral(".bmp"), QStringLiteral(".gif")};
    for (const QString &extension : kExtensions)
        if (path.endsWith(extension, Qt::CaseInsensitive))
            return true;
    return false;
}

// What the one pass keeps, and what it still waits for.
class InstallerPass {
public:
    InstallerPass(const QList<ArchiveEntry> &entries, const fomod::FomodLocation &location)
    {
        QStringList names;
        for (const ArchiveEntry &entry : entries)
            if (entry.kind == EntryKind::File)
                names << entry.name;
        installer_.location = location;
        installer_.entries = fomod::ArchiveEntries(names);
        awaited_ << location.module_config_entry;
        if (!location.info_entry.isEmpty())
            awaited_ << location.info_entry;
    }

    std::optional<qint64> pick(const ArchiveEntry &entry)
    {
        if (entry.name == installer_.location.module_config_entry || entry.name == installer_.location.info_entry)
            return fomod::kMaxInstallerXmlBytes;
        if (!config_read_) {
            passed_ << entry.name;
            if (!may_be_image(entry.name) || entry.size > quint64(fomod::kMaxImageBytes)
                || unnamed_bytes_ + qint64(entry.size) > kMostUnnamedImageBytes)
                return std::nullopt;
            unnamed_bytes_ += qint64(entry.size);
            return fomod::kMaxImageBytes;
        }
        // Seen now: the pass waits for it no more. One too large is left to
        // be refused when asked for by name.
        if (!awaited_.remove(entry.name) || entry.size > quint64(fomod::kMaxImageBytes))
            return std::nullopt;
        return fomod::kMaxImageBytes;
    }

    // False once every file the installer needs is kept.
    bool take(const ArchiveEntry &entry, QByteArray bytes)
    {
        awaited_.remove(entry.name);
        const bool config = entry.name == installer_.location.module_config_entry;
        kept_->insert(entry.name, std::move(bytes));
        if (config)
            name_images(kept_->value(entry.name));
        return !config_read_ || !awaited_.isEmpty();
    }

    std::shared_ptr<const QHash<QString, QByteArray>> kept() const { return kept_; }

private:
    // Keeps the images ModuleConfig.xml names and awaits those still ahead.
    void name_images(const QByteArray &xml)
    {
        config_read_ = true;
        const auto config = fomod::read_module_config(xml);
        if (!config)
            return; // the installer fails as it is loaded
        QSet<QString> named;
        const auto name = [&](const QString &image) {
            const auto path = image.isEmpty() ? std::nullopt : installer_.archive_path(image);
            if (const auto entry = path ? installer_.entries.file(*path) : std::nullopt)
                named << *entry;
        };
        name(config->image);
        for (const fomod::Step &step : config->steps)
            for (const fomod::Group &group : step.groups)
                for (const fomod::Plugin &plugin : group.plugins)
                    name(plugin.image);
        for (auto it = kept_->begin(); it != kept_->end();) {
            const bool installer_xml = it.key() == installer_.location.module_config_entry
                                       || it.key() == installer_.location.info_entry;
            it = installer_xml || named.contains(it.key()) ? std::next(it) : kept_->erase(it);
        }
        // One passed by unkept is read by name when asked for.
        for (const QString &image : qAsConst(named))
            if (!passed_.contains(image))
                awaited_ << image;
        passed_.clear();
    }

    fomod::FomodInstaller installer_;
    QSet<QString> awaited_;
    QSet<QString> passed_; // before ModuleConfig.xml
    bool config_read_ = false;
    qint64 unnamed_bytes_ = 0;
    std::shared_ptr<QHash<QString, QByteArray>> kept_ = std::make_shared<QHash<QString, QByteArray>>();
};

} // namespace

fomod::EntryReader archive_entry_reader(const QString &archive_path)
{
    return [archive_path](const QString &entry, qint64 max_bytes) {
        return read_archive_entry(archive_path, entry, max_bytes);
    };
}

Result<fomod::EntryReader> read_installer_files(ListedArchive &archive, const fomod::FomodLocation &location)
{
    InstallerPass pass(archive.entries(), location);
    const Status read = archive.read_picked(
        [&pass](const ArchiveEntry &entry) { return pass.pick(entry); },
        [&pass](const ArchiveEntry &entry, QByteArray bytes) { return pass.take(entry, std::move(bytes)); });
    // Any other failed pass leaves its files to be read by name, which tells why.
    if (!read && read.failure().kind == FailureKind::Cancelled)
        return read.failure();
    const auto kept = pass.kept();
    const fomod::EntryReader by_name = archive.entry_reader();
    return fomod::EntryReader([kept, by_name](const QString &entry, qint64 max_bytes) -> Result<QByteArray> {
        const auto found = kept->constFind(entry);
        if (found != kept->constEnd())
            return found.value();
        return by_name(entry, max_bytes);
    });
}

} // namespace ozmarel
