#include "archive/member_reader.h"

namespace ozmarel {

QString shown_member_name(const QString &member_name)
{
    constexpr int kLongest = 160;
    constexpr int kKeptAtStart = 100;
    constexpr int kKeptAtEnd = 40;
    if (member_name.size() <= kLongest)
        return member_name;
    return member_name.left(kKeptAtStart) + QStringLiteral("...")
           + member_name.right(kKeptAtEnd)
           + QStringLiteral(" (%1 characters)").arg(member_name.size());
}

QString member_label(const QString &member_name)
{
    return QStringLiteral("Member '%1'").arg(shown_member_name(member_name));
}

Failure damaged_member(const QString &member_name, const QString &cause)
{
    return Failure{member_label(member_name) + QStringLiteral(" is damaged (%1)").arg(cause)};
}

Failure size_mismatch(const QString &member_name, bool more)
{
    return damaged_member(member_name, QStringLiteral("it holds %1 data than the archive records")
                                           .arg(more ? QStringLiteral("more") : QStringLiteral("less")));
}

Failure out_of_memory(const QString &member_name)
{
    return Failure{QStringLiteral("Not enough memory to extract member '%1'").arg(shown_member_name(member_name))};
}

} // namespace ozmarel
