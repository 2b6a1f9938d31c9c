/*
 * Builds the texts and flags that each line of the installed-mods list shows. mod_lines gets one
 * vector each from the uninstall, switch and update code, in the order of the records, and joins
 * their entries row by row with the player's own names. The two helpers put an update's state into
 * words: line_text for the line itself, update_mark for its tooltip.
 */
#include "install/mod_lines.h"

#include "install/display_names.h"
#include "install/update_check.h"

#include <QStringList>

namespace ozmarel {

namespace {

const QString kNotFromNexus = QStringLiteral("not from Nexus Mods");

// States not named here give an empty text, for which mod_lines adds no tip. Title and version go
// in through one arg call, so a "%2" inside a title is not taken for a placeholder.
QString update_mark(const ModUpdate &update)
{
    if (update.state == UpdateState::UpdateAvailable)
        return QStringLiteral("Update available: %1 %2").arg(update.file_title, update.file_version);
    if (update.state == UpdateState::NotFromNexus)
        return kNotFromNexus + (update.reason.isEmpty() ? QString() : QStringLiteral(": ") + update.reason);
    if (update.state == UpdateState::NotFoundOnNexus)
        return QStringLiteral("Not found on Nexus Mods: the mod was removed or hidden there");
    return QString();
}

// A name the player gave the mod takes the place of the record's on its line.
QString line_text(const ModRecord &record, const ModUpdate &update, const QString &display_name)
{
    const QString line = display_name.isEmpty()
                             ? list_line(record)
                             : display_name + QStringLiteral(" (installed: ") + record.date() + QLatin1Char(')');
    if (update.state != UpdateState::NotFromNexus)
        return line;
    // The suffix hangs on the word "gone" in the reason, matched with its case: a reason reworded
    // without it loses the suffix.
    return line + QStringLiteral(" \u2014 ") + kNotFromNexus
           + (update.reason.contains(QLatin1String("gone")) ? QStringLiteral(" (archive gone)") : QString());
}

} // namespace

std::vector<ModLine> mod_lines(const std::optional<QString> &game_folder, const std::vector<ModRecord> &records)
{
    const bool has_folder = game_folder && !game_folder->isEmpty();
    const std::vector<UninstallAbility> abilities = uninstall_abilities(game_folder, records);
    const std::vector<ModSwitchState> switches = mod_switch_states(game_folder, records);
    // Without a folder, default updates fill in, one per record, so that updates[row] below stays
    // in range.
    const std::vector<ModUpdate> updates =
        has_folder ? kept_updates(*game_folder, records) : std::vector<ModUpdate>(records.size());
    const DisplayNames names = DisplayNames::read();
    std::vector<ModLine> lines(records.size());
    for (std::size_t row = 0; row < records.size(); ++row) {
        ModLine &line = lines[row];
        line.uninstall = abilities[row];
        line.switching = switches[row];
        line.update = updates[row];
        line.display_name = names.of(records[row]);
        // line_text reads the update and the display name set just above, so it has to come after
        // them.
        line.text = line_text(records[row], line.update, line.display_name);
        line.checkable = line.switching.switchable;
        line.checked = line.switching.enabled;
        // Older records keep plain lines; their menu tells why it is disabled.
        line.overwritten = line.uninstall.possible && line.uninstall.lost > 0;
        line.update_available = line.update.state == UpdateState::UpdateAvailable;
        QStringList tips;
        if (!line.display_name.isEmpty())
            tips << QStringLiteral("Renamed by you; installed as %1").arg(records[row].name());
        if (line.uninstall.possible)
            tips << line.uninstall.conflicts;
        if (const QString mark = update_mark(line.update); !mark.isEmpty())
            tips << mark;
        if (!line.switching.switchable && !line.switching.reason.isEmpty())
            tips << line.switching.reason;
        line.tooltip = tips.join(QLatin1Char('\n'));
    }
    return lines;
}

} // namespace ozmarel
