#pragma once

#include "core/result.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>

namespace ozmarel {

// The folder an extraction fills. Creates the folders members need, remembers
// what it made, and never lets a write pass through a link that leads outside.
class TargetFolder {
public:
    explicit TargetFolder(const QString &root);

    // Makes root/components[0..count) stand as folders.
    Status prepare(const QStringList &components, int count, const QString &member_name);

    QString path_of(const QStringList &components) const;

    // Whether a file may stand at components from before this extraction: not
    // when its folder was made by this extraction.
    bool may_hold_older_file(const QStringList &components) const;

    // Runs with a folder's components below root before it is looked at on
    // disk for the first time, and stops the preparation when it fails: a file
    // written ahead of the member may have to stand there first, in its way.
    void set_before_look(std::function<Status(const QStringList &components)> before_look)
    {
        before_look_ = std::move(before_look);
    }

    // The folders made so far, relative to root, in the order they were made.
    const QStringList &folders_created() const { return created_; }

    // After a failure: removes the folders this extraction made, root and its
    // parents included, that stand empty; a folder that stood before is never
    // touched.
    void remove_empty_folders_made() const;

private:
    Status prepare_component(const QString &path, const QString &member_name);
    Status check_link(const QString &path, const QString &member_name);

    QString root_;
    std::function<Status(const QStringList &components)> before_look_;
    QString canonical_root_;
    bool root_ready_ = false;
    bool root_created_ = false;
    QSet<QString> ready_;      // folders made or checked during this extraction
    QSet<QString> made_here_;  // of those, the ones this extraction made
    QStringList created_;
    QStringList root_chain_made_; // root and its parents, as make_folder_chain made them
};

// Makes path a folder, with any missing parents, and says why when it cannot.
// made hears each folder it creates.
Status make_folder_chain(const QString &path, QStringList *made = nullptr);

} // namespace ozmarel
