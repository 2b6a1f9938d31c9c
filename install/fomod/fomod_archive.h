#pragma once

#include "core/result.h"
#include "install/fomod/fomod_document.h"
#include "install/fomod/fomod_info.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

// A FOMOD installer as it stands in a mod's archive: where it is, and the
// archive's entries its paths are matched against.
namespace ozmarel::fomod {

// Reads the bytes of an archive entry, named as the archive gives it. When the
// entry holds more than max_bytes it fails, or gives more than max_bytes (which
// the caller refuses), rather than reading it all.
using EntryReader = std::function<Result<QByteArray>(const QString &entry, qint64 max_bytes)>;

// What is ever read into memory from an archive for the installer.
constexpr qint64 kMaxInstallerXmlBytes = 16 * 1024 * 1024;
constexpr qint64 kMaxImageBytes = 8 * 1024 * 1024;

// A path from an installer or an archive, "\" or "/" separated, cleaned: empty
// and "." components dropped, ".." resolved. path is "/" separated without a
// leading or trailing one, empty for the starting folder itself.
struct CleanPath {
    enum class Problem { None, Absolute, Escapes };
    QString path;
    Problem problem = Problem::None;
};
CleanPath clean_path(const QString &path);

// Where the installer is: the shallowest entry named ModuleConfig.xml inside a
// folder named fomod, both in any case. The folder holding that fomod folder is
// the mod's root; every path in the installer is relative to it.
struct FomodLocation {
    QString root;                // cleaned, as the archive spells it; empty for the archive's top
    QString module_config_entry; // as the archive names it
    QString info_entry;          // the info.xml beside it; empty when there is none
};
std::optional<FomodLocation> detect_fomod(const QStringList &entries);

// The archive's entries, found by path in any case and with either separator.
// Built once in O(n log n); each lookup is a binary search.
class ArchiveEntries {
public:
    ArchiveEntries() = default;
    explicit ArchiveEntries(const QStringList &entries);

    // The entry of the file at a cleaned path.
    std::optional<QString> file(const QString &path) const;
    // Some entry stands at or below the cleaned path.
    bool has_folder(const QString &path) const;
    // Every file below a cleaned folder path (the top when empty), as
    // {entry, path relative to the folder}, in the order of their paths.
    std::vector<std::pair<QString, QString>> files_under(const QString &folder) const;

private:
    struct Entry {
        QString key;  // the cleaned path in lower case
        QString path; // the cleaned path
        QString name; // as the archive names it
        bool folder = false;
    };
    std::vector<Entry>::const_iterator first_at_or_after(const QString &key) const;

    std::vector<Entry> sorted_;
};

struct FomodInstaller {
    FomodLocation location;
    ModuleConfig config;
    ModuleInfo info;
    ArchiveEntries entries;

    // moduleName, else the name info.xml gives, else the root folder's name.
    QString module_name() const;
    // The cleaned archive path of a path the installer writes relative to the
    // mod's root; nothing when it would leave the archive.
    std::optional<QString> archive_path(const QString &installer_path) const;
};

// Reads an entry, refusing one larger than max_bytes; what names it for people.
Result<QByteArray> read_bounded(const EntryReader &read, const QString &entry, qint64 max_bytes,
                                const QString &what);

// Finds the installer among entries and reads its ModuleConfig.xml and info.xml.
Result<FomodInstaller> load_fomod(const QStringList &entries, const EntryReader &read);

// The bytes of an image the installer names (relative to the mod's root), at
// most kMaxImageBytes.
Result<QByteArray> read_installer_image(const FomodInstaller &installer, const EntryReader &read,
                                        const QString &image_path);

} // namespace ozmarel::fomod
