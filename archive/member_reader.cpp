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

Result<qint64> read_declared(MemberReader &reader, char *buffer, qint64 capacity, quint64 declared_size,
                             quint64 &total, const QString &member_name)
{
    const auto filled = reader.read(buffer, capacity);
    if (!filled)
        return filled;
    total += quint64(filled.value());
    const bool more = total > declared_size;
    if (more || (filled.value() == 0 && total != declared_size))
        return damaged_member(member_name, QStringLiteral("it holds %1 data than the archive records")
                                               .arg(more ? QStringLiteral("more") : QStringLiteral("less")));
    return filled;
}

Failure out_of_memory(const QString &member_name)
{
    return Failure{QStringLiteral("Not enough memory to extract member '%1'").arg(shown_member_name(member_name))};
}

} // namespace ozmarel
