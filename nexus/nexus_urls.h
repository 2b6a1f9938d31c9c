#pragma once

#include "nexus/nxm_link.h"

#include <QString>
#include <QUrl>

namespace ozmarel {

// The API's addresses under api_base for this program's game.
QUrl information_url(const QUrl &api_base, const QString &mod_id);
QUrl files_url(const QUrl &api_base, const QString &mod_id);
// An nxm link's key and expiry go along; without them only a premium account gets a link.
QUrl download_link_url(const QUrl &api_base, const QString &mod_id, const QString &file_id, const NxmLink *link);
QUrl validate_url(const QUrl &api_base);
// The file's page on the website, where its "Mod Manager Download" button is.
QUrl file_page_url(const QString &mod_id, const QString &file_id);

} // namespace ozmarel
