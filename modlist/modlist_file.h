#pragma once

#include "core/result.h"
#include "modlist/modlist_document.h"

#include <QByteArray>
#include <QString>

#include <memory>

namespace ozmarel {

// A .wabbajack file: a ZIP holding the list's JSON under "modlist" (older
// lists: "modlist.json") and, under one name each, the inline files and
// patches its directives name.
class ModlistFile {
public:
    // Opens the file and reads its list; a damaged file, one that holds no list
    // and a list that cannot be read are refused with the reason.
    static Result<std::unique_ptr<ModlistFile>> open(const QString &path);
    ~ModlistFile();

    const QString &path() const { return path_; }
    const ModlistDocument &document() const { return document_; }

    // The bytes of the entry named name; a failure when the file lacks it or
    // it is damaged.
    Result<QByteArray> entry(const QString &name) const;
    bool has_entry(const QString &name) const;

private:
    ModlistFile() = default;
    QString path_;
    ModlistDocument document_;
    struct Zip;
    std::unique_ptr<Zip> zip_;
};

// The largest entry read into memory: a list's JSON, one inline file or patch.
constexpr qint64 kLargestListEntry = qint64(1) << 30;

} // namespace ozmarel
