#pragma once

#include "support/zip_builder.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <nlohmann/json.hpp>

// Writes Wabbajack lists for tests: a ZIP holding the list's JSON under
// "modlist" and each inline file or patch under a name of its own, as the
// list's writer lays them out.
class ModlistBuilder {
public:
    using Json = nlohmann::ordered_json;

    explicit ModlistBuilder(const QString &name, const QString &game = QStringLiteral("FalloutNewVegas"));

    // The list's hash of bytes: xxHash64, its 8 bytes least significant first, in base64.
    static QString hash_text(const QByteArray &bytes);

    // An archive of the list made of bytes, with its download state; gives its hash.
    QString add_archive(const QString &name, const QByteArray &bytes, const Json &state);
    // An archive known only by its size and hash.
    void add_archive_record(const QString &name, qint64 size, const QString &hash, const Json &state);
    static Json nexus_state(qint64 mod_id, qint64 file_id);
    static Json http_state(const QString &url);
    static Json game_file_state(const QString &game_file, const QString &hash);
    static Json manual_state(const QString &url);

    // Data stored in the list under a fresh id; gives the id.
    QString add_entry(const QByteArray &bytes);

    void add_from_archive(const QString &to, const QString &archive_hash, const QStringList &inside,
                          const QByteArray &result);
    void add_inline(const QString &to, const QByteArray &bytes, const QString &kind = QStringLiteral("InlineFile"));
    void add_directive(const Json &directive);

    Json &root() { return root_; }
    QByteArray bytes() const;
    bool write(const QString &path) const; // creates parent folders

private:
    Json root_;
    QList<ZipMember> entries_;
    int next_id_ = 0;
};
