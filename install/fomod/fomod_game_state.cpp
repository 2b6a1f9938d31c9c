#include "install/fomod/fomod_game_state.h"

#include "core/case_match.h"
#include "install/fomod/fomod_archive.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QTextCodec>

#include <algorithm>
#include <memory>

namespace ozmarel::fomod {

namespace {

// A plugins file lists a few hundred names; anything far beyond is not one.
constexpr qint64 kMaxPluginsFileBytes = 1024 * 1024;
const QString kGameMaster = QStringLiteral("falloutnv.esm");

struct GameFiles {
    QString data;
    bool plugins_known = false;
    QSet<QString> active; // names in lower case
};

// The entry of folder named name in any case; empty when there is none.
QString entry_named(const QString &folder, const QString &name)
{
    const QStringList entries = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        if (entry.compare(name, Qt::CaseInsensitive) == 0)
            return entry;
    }
    return {};
}

bool present(const QString &data, const QString &file)
{
    const CleanPath clean = clean_path(file);
    if (clean.problem != CleanPath::Problem::None || clean.path.isEmpty())
        return false;
    QString folder = data;
    for (const QString &part : clean.path.split(QLatin1Char('/'))) {
        const QString entry = entry_named(folder, part);
        if (entry.isEmpty())
            return false;
        folder += QLatin1Char('/') + entry;
    }
    return true;
}

// Only plugins are ever active or not; any other file is as good as active
// when it is there.
bool is_plugin(const QString &lower_name)
{
    return lower_name.endsWith(QLatin1String(".esp")) || lower_name.endsWith(QLatin1String(".esm"))
           || lower_name.endsWith(QLatin1String(".esl"));
}

// Plugins files are written by Windows programs: UTF-8, or the ANSI code page.
QString decode_plugins_file(const QByteArray &bytes)
{
    QTextCodec::ConverterState state(QTextCodec::IgnoreHeader);
    const QString text = QTextCodec::codecForName("UTF-8")->toUnicode(bytes.constData(), bytes.size(), &state);
    return state.invalidChars == 0 ? text : QTextCodec::codecForName("Windows-1252")->toUnicode(bytes);
}

// The old format lists the active plugins; the newer one lists them all and
// marks the active ones with "*".
void read_plugins_file(const QString &path, GameFiles &game)
{
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly))
        return;
    const QStringList lines = decode_plugins_file(file.read(kMaxPluginsFileBytes)).split(QLatin1Char('\n'));
    const bool marked = std::any_of(lines.begin(), lines.end(),
                                    [](const QString &line) { return line.trimmed().startsWith(QLatin1Char('*')); });
    for (const QString &raw : lines) {
        const QString line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')) || (marked && !line.startsWith(QLatin1Char('*'))))
            continue;
        game.active.insert(line.mid(marked ? 1 : 0).trimmed().toLower());
    }
    game.plugins_known = true;
}

} // namespace

ConditionContext game_condition_context(const QString &game_folder, const QString &plugins_file)
{
    auto game = std::make_shared<GameFiles>();
    const QString data_entry = entry_named(game_folder, QStringLiteral("Data"));
    game->data = data_entry.isEmpty() ? QString() : game_folder + QLatin1Char('/') + data_entry;
    read_plugins_file(plugins_file, *game);

    ConditionContext context;
    context.script_extender_loader = !entry_named(game_folder, QStringLiteral("nvse_loader.exe")).isEmpty();
    context.file_state = [game](const QString &file) {
        if (game->data.isEmpty() || !present(game->data, file))
            return FileState::Missing;
        const QString name = file.trimmed().toLower();
        if (!game->plugins_known || !is_plugin(name) || name == kGameMaster || game->active.contains(name))
            return FileState::Active;
        return FileState::Inactive;
    };
    return context;
}

QString proton_plugins_file(const QString &game_folder)
{
    // <library>/steamapps/common/<game> -> <library>/steamapps/compatdata/22380/...
    // Each folder in any case, as the game under Proton finds it.
    const QString path = case_matched_path(QDir::cleanPath(game_folder + QStringLiteral("/../..")),
                                           QStringLiteral("compatdata/22380/pfx/drive_c/users/steamuser/AppData/"
                                                          "Local/FalloutNV/plugins.txt"));
    return QFile::exists(path) ? path : QString();
}

} // namespace ozmarel::fomod
