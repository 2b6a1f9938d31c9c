#include "archive/target_folder.h"

#include "archive/member_reader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace ozmarel {

namespace {

QString os_cause()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

bool is_inside(const QString &canonical_path, const QString &canonical_root)
{
    const QString prefix = canonical_root.endsWith(QLatin1Char('/'))
                               ? canonical_root
                               : canonical_root + QLatin1Char('/');
    return canonical_path == canonical_root || canonical_path.startsWith(prefix);
}

Failure file_in_the_way(const QString &path, const QString &member_name)
{
    return Failure{member_label(member_name)
                   + QStringLiteral(" needs a folder at %1, where a file stands").arg(path)};
}

} // namespace

Status make_folder_chain(const QString &path, QStringList *made)
{
    const QByteArray encoded = QFile::encodeName(path);
    struct stat info;
    if (::stat(encoded.constData(), &info) == 0)
        return S_ISDIR(info.st_mode) ? success() : Failure{path + QStringLiteral(" is not a folder")};
    if (errno != ENOENT)
        return Failure{QStringLiteral("Cannot use the folder %1: %2").arg(path, os_cause())};
    const QString parent = QFileInfo(path).path();
    if (parent != path) {
        const Status parent_made = make_folder_chain(parent, made);
        if (!parent_made)
            return parent_made;
    }
    if (::mkdir(encoded.constData(), 0777) != 0) {
        if (errno == EEXIST)
            return success();
        return Failure{QStringLiteral("Cannot create the folder %1: %2").arg(path, os_cause())};
    }
    if (made)
        *made << path;
    return success();
}

TargetFolder::TargetFolder(const QString &root) : root_(QDir::cleanPath(root)) {}

Status TargetFolder::prepare(const QStringList &components, int count, const QString &member_name)
{
    if (!root_ready_) {
        QStringList made;
        const Status root_made = make_folder_chain(root_, &made);
        if (!root_made)
            return root_made;
        root_ready_ = true;
        root_created_ = made.contains(root_);
        root_chain_made_ = made;
    }
    QString path = root_;
    for (int i = 0; i < count; ++i) {
        path += QLatin1Char('/') + components[i];
        if (ready_.contains(path))
            continue;
        if (before_look_) {
            const Status ready = before_look_(components.mid(0, i + 1));
            if (!ready)
                return ready;
        }
        const Status prepared = prepare_component(path, member_name);
        if (!prepared)
            return prepared;
        ready_.insert(path);
    }
    return success();
}

QString TargetFolder::path_of(const QStringList &components) const
{
    return root_ + QLatin1Char('/') + components.join(QLatin1Char('/'));
}

bool TargetFolder::may_hold_older_file(const QStringList &components) const
{
    if (components.size() == 1)
        return !root_created_;
    return !made_here_.contains(path_of(components.mid(0, components.size() - 1)));
}

void TargetFolder::remove_empty_folders_made() const
{
    // rmdir() removes only an empty folder, and the latest made lie deepest.
    for (auto folder = created_.crbegin(); folder != created_.crend(); ++folder)
        ::rmdir(QFile::encodeName(root_ + QLatin1Char('/') + *folder).constData());
    for (auto folder = root_chain_made_.crbegin(); folder != root_chain_made_.crend(); ++folder)
        ::rmdir(QFile::encodeName(*folder).constData());
}

Status TargetFolder::prepare_component(const QString &path, const QString &member_name)
{
    const QByteArray encoded = QFile::encodeName(path);
    struct stat info;
    if (::lstat(encoded.constData(), &info) != 0) {
        if (errno == ENOENT && ::mkdir(encoded.constData(), 0777) == 0) {
            made_here_.insert(path);
            created_ << path.mid(root_.size() + 1);
            return success();
        }
        return Failure{QStringLiteral("Cannot create the folder %1 for member '%2': %3")
                           .arg(path, shown_member_name(member_name), os_cause())};
    }
    if (S_ISLNK(info.st_mode))
        return check_link(path, member_name);
    if (S_ISDIR(info.st_mode))
        return success();
    return file_in_the_way(path, member_name);
}

Status TargetFolder::check_link(const QString &path, const QString &member_name)
{
    if (canonical_root_.isEmpty())
        canonical_root_ = QFileInfo(root_).canonicalFilePath();
    const QFileInfo link(path);
    const QString target = link.canonicalFilePath();
    if (target.isEmpty() || !is_inside(target, canonical_root_))
        return Failure{member_label(member_name)
                       + QStringLiteral(" would be written outside the Data folder: %1 is a link to %2")
                             .arg(path, link.symLinkTarget())};
    return link.isDir() ? success() : file_in_the_way(path, member_name);
}

} // namespace ozmarel
