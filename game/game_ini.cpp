#include "game/game_ini.h"

#include <vector>

namespace ozmarel {

namespace {

const QByteArray kByteOrderMark("\xef\xbb\xbf");

// One line of the text: [start, end) is its content, next the start of the line after it.
struct Line {
    int start = 0;
    int end = 0;
    int next = 0;
};

std::vector<Line> lines_of(const QByteArray &text)
{
    std::vector<Line> lines;
    int start = text.startsWith(kByteOrderMark) ? kByteOrderMark.size() : 0;
    while (start < text.size()) {
        const int feed = text.indexOf('\n', start);
        const int next = feed < 0 ? text.size() : feed + 1;
        int end = feed < 0 ? text.size() : feed;
        if (end > start && text[end - 1] == '\r')
            --end;
        lines.push_back({start, end, next});
        start = next;
    }
    return lines;
}

QByteArray content(const QByteArray &text, const Line &line)
{
    return text.mid(line.start, line.end - line.start);
}

// The section a header line opens, or nothing for any other line.
std::optional<QByteArray> section_name(const QByteArray &line)
{
    const QByteArray trimmed = line.trimmed();
    const int close = trimmed.indexOf(']');
    if (!trimmed.startsWith('[') || close < 0)
        return std::nullopt;
    return trimmed.mid(1, close - 1).trimmed();
}

bool same(const QByteArray &a, const QByteArray &b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

bool is_key_line(const QByteArray &line, const QByteArray &key)
{
    const QByteArray trimmed = line.trimmed();
    const int equals = trimmed.indexOf('=');
    if (equals < 0 || trimmed.startsWith(';') || trimmed.startsWith('#'))
        return false;
    return same(trimmed.left(equals).trimmed(), key);
}

// Where a section's lines are: its header and the lines up to the next header.
struct SectionSpan {
    int header = -1; // -1 when the section is not there
    int first = 0;   // the first line after the header
    int last = 0;    // one past its last line
};

SectionSpan find_section(const QByteArray &text, const std::vector<Line> &lines, const QByteArray &section)
{
    SectionSpan span;
    for (int i = 0; i < int(lines.size()); ++i) {
        const auto name = section_name(content(text, lines[size_t(i)]));
        if (!name)
            continue;
        if (span.header >= 0) {
            span.last = i;
            return span;
        }
        if (same(*name, section))
            span = {i, i + 1, int(lines.size())};
    }
    return span;
}

int find_key(const QByteArray &text, const std::vector<Line> &lines, const SectionSpan &span, const QByteArray &key)
{
    for (int i = span.first; span.header >= 0 && i < span.last; ++i)
        if (is_key_line(content(text, lines[size_t(i)]), key))
            return i;
    return -1;
}

QByteArray line_end_of(const QByteArray &text)
{
    const int feed = text.indexOf('\n');
    return feed > 0 && text[feed - 1] == '\r' ? QByteArray("\r\n") : feed >= 0 ? QByteArray("\n") : QByteArray("\r\n");
}

// text with a line removed; the last line of the file takes the line end of the one before it with it.
QByteArray without_line(const QByteArray &text, const std::vector<Line> &lines, int index)
{
    const Line &line = lines[size_t(index)];
    const bool ends_file_without_end = line.next == line.end && index > 0;
    const int from = ends_file_without_end ? lines[size_t(index - 1)].end : line.start;
    return text.left(from) + text.mid(line.next);
}

// text with a new line after line index (or at the very end for -1).
QByteArray with_line_after(const QByteArray &text, const std::vector<Line> &lines, int index, const QByteArray &added)
{
    const QByteArray end = line_end_of(text);
    const int at = index < 0 ? text.size() : lines[size_t(index)].next;
    const bool previous_open = at > 0 && text[at - 1] != '\n' && !(at == kByteOrderMark.size() && text.startsWith(kByteOrderMark));
    return text.left(at) + (previous_open ? end : QByteArray()) + added + (previous_open ? QByteArray() : end)
           + text.mid(at);
}

} // namespace

std::optional<QString> why_ini_not_editable(const QByteArray &text)
{
    if (text.startsWith("\xff\xfe") || text.startsWith("\xfe\xff"))
        return QStringLiteral("it is UTF-16 text");
    if (text.startsWith(QByteArray("\x00\x00\xfe\xff", 4)))
        return QStringLiteral("it is UTF-32 text");
    if (text.contains('\0'))
        return QStringLiteral("it holds NUL bytes, as UTF-16 text does");
    return std::nullopt;
}

std::optional<QByteArray> ini_value(const QByteArray &text, const QByteArray &section, const QByteArray &key)
{
    const auto lines = lines_of(text);
    const int index = find_key(text, lines, find_section(text, lines, section), key);
    if (index < 0)
        return std::nullopt;
    const QByteArray line = content(text, lines[size_t(index)]);
    return line.mid(line.indexOf('=') + 1).trimmed();
}

bool ini_has_section(const QByteArray &text, const QByteArray &section)
{
    const auto lines = lines_of(text);
    return find_section(text, lines, section).header >= 0;
}

QByteArray ini_with_value(const QByteArray &text, const QByteArray &section, const QByteArray &key,
                          const QByteArray &value)
{
    const auto lines = lines_of(text);
    const SectionSpan span = find_section(text, lines, section);
    const int index = find_key(text, lines, span, key);
    if (index >= 0) {
        const Line &line = lines[size_t(index)];
        int from = text.indexOf('=', line.start) + 1;
        while (from < line.end && (text[from] == ' ' || text[from] == '\t'))
            ++from;
        return text.left(from) + value + text.mid(line.end);
    }
    const QByteArray added = key + '=' + value;
    if (span.header < 0) {
        const QByteArray header = '[' + section + ']';
        const QByteArray with_header = with_line_after(text, lines, -1, header);
        return with_line_after(with_header, lines_of(with_header), int(lines_of(with_header).size()) - 1, added);
    }
    int after = span.header;
    for (int i = span.first; i < span.last; ++i)
        if (!content(text, lines[size_t(i)]).trimmed().isEmpty())
            after = i;
    return with_line_after(text, lines, after, added);
}

QByteArray ini_without_key(const QByteArray &text, const QByteArray &section, const QByteArray &key)
{
    const auto lines = lines_of(text);
    const int index = find_key(text, lines, find_section(text, lines, section), key);
    return index < 0 ? text : without_line(text, lines, index);
}

QByteArray ini_without_empty_section(const QByteArray &text, const QByteArray &section)
{
    const auto lines = lines_of(text);
    const SectionSpan span = find_section(text, lines, section);
    if (span.header < 0)
        return text;
    for (int i = span.first; i < span.last; ++i)
        if (!content(text, lines[size_t(i)]).trimmed().isEmpty())
            return text;
    return without_line(text, lines, span.header);
}

} // namespace ozmarel
