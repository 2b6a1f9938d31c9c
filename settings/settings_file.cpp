#include "settings/settings_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

using nlohmann::ordered_json;

QString config_file_path()
{
    return QDir::homePath() + QStringLiteral("/.config/ozmarel.json");
}

QByteArray settings_to_bytes(const std::vector<ModRecord> &mods_list, const std::optional<QString> &fnv_path)
{
    ordered_json mods = ordered_json::array();
    for (const ModRecord &record : mods_list)
        mods.push_back(record.json());

    ordered_json file = ordered_json::object();
    file["mods"] = std::move(mods);
    file["fnv_path"] = fnv_path ? ordered_json(fnv_path->toStdString())
                                         : ordered_json(nullptr);
    // Strings we did not produce ourselves may hold bytes that are not UTF-8;
    // "replace" writes U+FFFD for them instead of throwing in the middle of a save.
    const std::string text = file.dump(2, ' ', true, ordered_json::error_handler_t::replace);
    return QByteArray(text.data(), int(text.size()));
}

namespace {

Result<Settings> settings_from_json(ordered_json file)
{
    if (!file.is_object())
        return Failure{QStringLiteral("its top level is not a JSON object")};

    Settings settings;
    if (const auto mods = file.find("mods"); mods != file.end()) {
        if (!mods->is_array())
            return Failure{QStringLiteral("\"mods\" is not a list")};
        settings.mods.reserve(mods->size());
        for (std::size_t i = 0; i < mods->size(); ++i) {
            auto record = ModRecord::from_json(std::move((*mods)[i]));
            if (!record)
                return Failure{QStringLiteral("entry %1 of \"mods\" has no \"name\" and \"date\" text")
                                   .arg(i + 1)};
            settings.mods.push_back(std::move(*record));
        }
    }
    if (const auto path = file.find("fnv_path"); path != file.end()) {
        if (path->is_string())
            settings.fnv_path = QString::fromStdString(path->get<std::string>());
        else if (!path->is_null())
            return Failure{QStringLiteral("\"fnv_path\" is neither text nor null")};
    }
    return settings;
}

} // namespace

Result<Settings> settings_from_bytes(const QByteArray &bytes)
{
    ordered_json file;
    try {
        file = ordered_json::parse(bytes.constData(), bytes.constData() + bytes.size());
    } catch (const ordered_json::exception &error) {
        return Failure{QStringLiteral("it is not valid JSON (%1)").arg(QString::fromUtf8(error.what()))};
    }
    return settings_from_json(std::move(file));
}

namespace {

QString describe_unusable(const QString &path, const QString &why)
{
    const QString aside = path + QStringLiteral(".bad");
    QFile::remove(aside);
    const bool kept = QFile::copy(path, aside);
    return QStringLiteral("Settings file %1 could not be used: %2. %3")
        .arg(path, why,
             kept ? QStringLiteral("A copy was kept as %1; the list starts empty.").arg(aside)
                  : QStringLiteral("The list starts empty."));
}

} // namespace

Result<Settings> load_settings(const QString &path)
{
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink())
        return Settings{};
    QFile file(path);
    if (info.isDir() || !file.open(QIODevice::ReadOnly))
        return Failure{QStringLiteral("Settings file %1 could not be read: %2")
                           .arg(path, info.isDir() ? QStringLiteral("it is a folder") : file.errorString())};
    const QByteArray bytes = file.readAll();
    file.close();

    auto settings = settings_from_bytes(bytes);
    if (!settings)
        return Failure{describe_unusable(path, settings.error())};
    return settings;
}

Status save_settings(const QString &path, const std::vector<ModRecord> &mods,
                     const std::optional<QString> &fnv_path)
{
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder))
        return Failure{QStringLiteral("Could not create the folder %1").arg(folder)};

    // Unbuffered: a buffered QSaveFile can report success after a short write
    // (a full disk, a file-size limit) and rename a truncated file into place.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return Failure{QStringLiteral("Could not write %1: %2").arg(path, file.errorString())};
    const QByteArray bytes = settings_to_bytes(mods, fnv_path);
    const qint64 written = file.write(bytes);
    if (written >= 0 && written < bytes.size())
        return Failure{QStringLiteral("Could not write %1: only %2 of %3 bytes could be written (is the disk full?)")
                           .arg(path).arg(written).arg(bytes.size())};
    if (written < 0 || !file.commit())
        return Failure{QStringLiteral("Could not write %1: %2").arg(path, file.errorString())};
    return success();
}
