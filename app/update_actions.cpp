#include "update_actions.h"

#include "busy_window.h"
#include "mod_manager.h"
#include "install/update_mod.h"
#include "nexus/nexus_queries.h"
#include "nexus/nxm_link.h"

#include <QDateTime>
#include <QDesktopServices>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QStyle>
#include <QBoxLayout>

#include <algorithm>

namespace ozmarel {

namespace {

const QString kNotFromNexus = QStringLiteral("not from Nexus Mods");

QString counted(int count, const char *one, const char *many)
{
    return QStringLiteral("%1 %2").arg(count).arg(QLatin1String(count == 1 ? one : many));
}

} // namespace

UpdateActions::UpdateActions(ModManager &window, QBoxLayout *button_row) : QObject(&window), window_(window)
{
    open_url = [](const QUrl &url) { return QDesktopServices::openUrl(url); };
    check_button_ = new QPushButton(QStringLiteral("Check for Updates"));
    connect(check_button_, &QPushButton::clicked, this, &UpdateActions::check_for_updates);
    button_row->addWidget(check_button_);
}

const ModUpdate *UpdateActions::found(int row) const
{
    const ModLine *line = window_.mod_line(row);
    return line ? &line->update : nullptr;
}

Result<NexusConfig> UpdateActions::config(KeyPurpose purpose)
{
    return nexus_config_from_environment([this, purpose] {
        return window_.api_keys.key([this, purpose](KeyQuestion question) {
            question.purpose = purpose;
            return window_.prompts.api_key(&window_, question);
        });
    });
}

void UpdateActions::failed(const QString &what, const Failure &failure, int requests)
{
    QString description = failure.description;
    if (failure.kind == FailureKind::KeyRejected)
        description += QStringLiteral("; ") + window_.api_keys.forget_rejected_key();
    if (requests > 0)
        description += QStringLiteral(" (%1 to Nexus Mods)").arg(counted(requests, "request", "requests"));
    // A cancel is told on the status line only, as a cancel.
    window_.report_on_mods_tab(status_text(Failure{description, failure.kind}));
    if (failure.kind != FailureKind::Cancelled)
        window_.prompts.critical(&window_, QStringLiteral("Error"), what + description);
}

void UpdateActions::check_for_updates()
{
    window_.mod_list_widget.settle();
    if (!window_.profile.has_game_folder())
        return failed(QStringLiteral("Failed to check for updates: "), Failure{QStringLiteral("No FNV path set!")}, 0);
    const auto config_ = config(KeyPurpose::UpdateCheck);
    if (!config_)
        return failed(QStringLiteral("Failed to check for updates: "), config_.failure(), 0);
    NexusQueries queries(config_.value());
    Result<UpdateCheck> check = Failure{};
    {
        BusyWindow busy(&window_);
        window_.status->setText(QStringLiteral("Status: Checking for updates..."));
        busy.paint_now();
        check = ozmarel::check_for_updates(*window_.fnv_path, window_.mod_list, queries, QDateTime::currentSecsSinceEpoch(),
                                          [&](const QString &text) {
                                              window_.status->setText(text);
                                              busy.paint_now();
                                          });
    }
    window_.update_mod_list();
    if (!check)
        return failed(QStringLiteral("Failed to check for updates: "), check.failure(), queries.requests());
    const int to_update = int(std::count_if(check->mods.begin(), check->mods.end(), [](const ModUpdate &update) {
        return update.state == UpdateState::UpdateAvailable;
    }));
    window_.report_on_mods_tab(QStringLiteral("Status: Checked %1 for updates: %2 (%3 to Nexus Mods)")
                                .arg(counted(int(check->mods.size()), "mod", "mods"),
                                     to_update == 0 ? QStringLiteral("all up to date")
                                                    : counted(to_update, "update", "updates") + QStringLiteral(" found"),
                                     counted(check->requests, "request", "requests")));
}

void UpdateActions::identify_row(int row)
{
    window_.mod_list_widget.settle();
    if (row < 0 || row >= int(window_.mod_list.size()) || window_.caught_up_before_row_change())
        return;
    const QString name = window_.mod_list[std::size_t(row)].name();
    const QString what = QStringLiteral("Failed to identify %1: ").arg(name);
    if (!window_.profile.has_game_folder())
        return failed(what, Failure{QStringLiteral("No FNV path set!")}, 0);
    const auto config_ = config(KeyPurpose::Identify);
    if (!config_)
        return failed(what, config_.failure(), 0);
    NexusQueries queries(config_.value());
    Result<Identification> identified = Failure{};
    {
        BusyWindow busy(&window_);
        window_.status->setText(QStringLiteral("Status: Identifying %1...").arg(name));
        busy.paint_now();
        identified = identify_mod(*window_.fnv_path, window_.mod_list, std::size_t(row), queries);
    }
    window_.update_mod_list();
    if (!identified)
        return failed(what, identified.failure(), queries.requests());
    const auto &origin = identified->origin;
    window_.status->setText(origin ? QStringLiteral("Status: %1 is %2 %3 of mod %4 on Nexus Mods")
                                         .arg(name, origin->file_title, origin->file_version, origin->mod_id)
                                   : QStringLiteral("Status: %1 is %2: %3").arg(name, kNotFromNexus, identified->reason));
}

QUrl UpdateActions::files_page(int row) const
{
    const ModUpdate *update = found(row);
    if (!update || update->state != UpdateState::UpdateAvailable)
        return QUrl();
    return QUrl(QStringLiteral("https://www.nexusmods.com/%1/mods/%2?tab=files")
                    .arg(QLatin1String(NEXUS_GAME_DOMAIN), update->mod_id));
}

void UpdateActions::update_row(int row)
{
    if (window_.caught_up_before_row_change() || files_page(row).isEmpty())
        return;
    const QString what = QStringLiteral("Failed to update %1: ").arg(window_.mod_list[std::size_t(row)].name());
    const auto config_ = config(KeyPurpose::Update);
    if (!config_)
        return failed(what, config_.failure(), 0);
    const std::optional<bool> premium = account_is_premium(config_.value(), what);
    if (!premium)
        return;
    if (*premium)
        return update_directly(row, config_.value());
    open_files_page(row);
}

std::optional<bool> UpdateActions::account_is_premium(const NexusConfig &config, const QString &what)
{
    NexusQueries queries(config);
    Result<bool> premium = false;
    {
        BusyWindow busy(&window_);
        window_.status->setText(QStringLiteral("Status: Asking Nexus Mods whether the account downloads directly..."));
        busy.paint_now();
        premium = queries.account_is_premium();
    }
    if (!premium && premium.kind() == FailureKind::KeyRejected) {
        failed(what, premium.failure(), queries.requests());
        return std::nullopt;
    }
    // Whatever else keeps the answer away, the files page still serves.
    return premium && premium.value();
}

void UpdateActions::update_directly(int row, const NexusConfig &config)
{
    const ModUpdate update = *found(row);
    window_.run_installation([&](const InstallHooks &hooks) {
        return update_from_nexus(*window_.fnv_path, window_.mod_list, std::size_t(row), config, update,
                                 [this] { return window_.save_config(); }, hooks);
    });
    window_.mods_status->setText(window_.status->text());
}

void UpdateActions::open_files_page(int row)
{
    const QUrl page = files_page(row);
    const ModUpdate *update = found(row);
    window_.status->setText(QStringLiteral("Status: Opened the files page of %1: press \"Mod Manager Download\" on %2 %3")
                                .arg(window_.mod_list[std::size_t(row)].name(), update->file_title,
                                     update->file_version));
    if (open_url)
        open_url(page);
}

void UpdateActions::add_to_menu(QMenu *menu, int row)
{
    menu->addSeparator();
    menu->addAction(QStringLiteral("Identify on Nexus Mods"), this, [this, row] { identify_row(row); });
    QAction *update = menu->addAction(QStringLiteral("Update"), this, [this, row] { update_row(row); });
    update->setEnabled(!files_page(row).isEmpty());
}

} // namespace ozmarel
