#include "game/vdf.h"

#include <QFile>
#include <QFileInfo>

namespace ozmarel {

const VdfEntry *VdfEntry::find(const QString &wanted) const
{
    for (const VdfEntry &entry : block)
        if (entry.key.compare(wanted, Qt::CaseInsensitive) == 0)
            return &entry;
    return nullptr;
}

namespace {

// Steam nests its files three or four levels deep; the bound keeps a hostile
// file from running the recursive reader out of stack.
constexpr int kMaxDepth = 64;
// Keeps the parsed tree's memory in proportion to what a real library needs
// (one entry per installed app) even for a file packed with tiny entries.
constexpr int kMaxEntries = 250000;

class VdfReader {
public:
    explicit VdfReader(const QByteArray &text) : text_(text) {}

    Result<VdfEntry> read_all()
    {
        if (text_.startsWith("\xEF\xBB\xBF"))
            pos_ = 3;
        VdfEntry root;
        root.is_block = true;
        if (!read_block(root, 0))
            return Failure{error_};
        return root;
    }

private:
    enum class Token { Text, Open, Close, End, Bad };

    bool read_block(VdfEntry &block, int depth)
    {
        const int opened_at = pos_;
        for (;;) {
            QString key;
            switch (next(&key)) {
            case Token::Bad:
                return false;
            case Token::End:
                return depth == 0 || fail(opened_at, QStringLiteral("a block is not closed"));
            case Token::Close:
                return depth > 0 || fail(pos_ - 1, QStringLiteral("a \"}\" closes no block"));
            case Token::Open:
                return fail(pos_ - 1, QStringLiteral("a block has no key"));
            case Token::Text:
                if (!read_value(block, std::move(key), depth))
                    return false;
            }
        }
    }

    bool read_value(VdfEntry &block, QString key, int depth)
    {
        if (++entries_ > kMaxEntries)
            return fail(pos_, QStringLiteral("it has more than %1 entries").arg(kMaxEntries));
        VdfEntry entry;
        entry.key = std::move(key);
        switch (next(&entry.text)) {
        case Token::Bad:
            return false;
        case Token::Text:
            break;
        case Token::Open:
            if (depth + 1 > kMaxDepth)
                return fail(pos_ - 1, QStringLiteral("blocks nest deeper than %1 levels").arg(kMaxDepth));
            entry.is_block = true;
            if (!read_block(entry, depth + 1))
                return false;
            break;
        case Token::Close:
        case Token::End:
            return fail(pos_, QStringLiteral("key \"%1\" has no value").arg(entry.key));
        }
        block.block.push_back(std::move(entry));
        return true;
    }

    // The next token, passing over blanks, "//" comments and "[$PLATFORM]"
    // conditions (which only matter to Valve's own tools).
    Token next(QString *text)
    {
        for (;;) {
            skip_blanks();
            if (pos_ >= text_.size())
                return Token::End;
            const char c = text_[pos_];
            if (c == '/' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '/') {
                skip_line();
            } else if (c == '[') {
                const int close = text_.indexOf(']', pos_);
                if (close < 0) {
                    fail(pos_, QStringLiteral("a \"[\" condition is not closed"));
                    return Token::Bad;
                }
                pos_ = close + 1;
            } else if (c == '{' || c == '}') {
                ++pos_;
                return c == '{' ? Token::Open : Token::Close;
            } else if (c == '"') {
                return read_quoted(text) ? Token::Text : Token::Bad;
            } else {
                read_unquoted(text);
                return Token::Text;
            }
        }
    }

    bool read_quoted(QString *text)
    {
        const int opened_at = pos_++;
        QByteArray bytes;
        while (pos_ < text_.size()) {
            const char c = text_[pos_++];
            if (c == '"') {
                *text = QString::fromUtf8(bytes);
                return true;
            }
            if (c == '\\' && pos_ < text_.size())
                bytes += unescape(text_[pos_++]);
            else
                bytes += c;
        }
        return fail(opened_at, QStringLiteral("a quoted text is not closed"));
    }

    // Unknown escapes are kept as written: a stray backslash in a hand-edited
    // Windows path should not change the path.
    static QByteArray unescape(char c)
    {
        switch (c) {
        case 'n': return QByteArray(1, '\n');
        case 't': return QByteArray(1, '\t');
        case '\\': return QByteArray(1, '\\');
        case '"': return QByteArray(1, '"');
        default: return QByteArray("\\") + c;
        }
    }

    void read_unquoted(QString *text)
    {
        const int start = pos_;
        while (pos_ < text_.size() && !is_blank(text_[pos_]) && text_[pos_] != '"' && text_[pos_] != '{'
               && text_[pos_] != '}')
            ++pos_;
        *text = QString::fromUtf8(text_.constData() + start, pos_ - start);
    }

    static bool is_blank(char c) { return static_cast<unsigned char>(c) <= ' '; }

    void skip_blanks()
    {
        while (pos_ < text_.size() && is_blank(text_[pos_]))
            ++pos_;
    }

    void skip_line()
    {
        const int end = text_.indexOf('\n', pos_);
        pos_ = end < 0 ? text_.size() : end + 1;
    }

    bool fail(int at, const QString &why)
    {
        const int line = 1 + text_.left(at).count('\n');
        error_ = QStringLiteral("line %1: %2").arg(line).arg(why);
        return false;
    }

    const QByteArray &text_;
    int pos_ = 0;
    int entries_ = 0;
    QString error_;
};

} // namespace

Result<VdfEntry> parse_vdf(const QByteArray &text)
{
    if (text.contains('\0'))
        return Failure{QStringLiteral("it holds binary data, not text")};
    return VdfReader(text).read_all();
}

Result<VdfEntry> read_vdf_file(const QString &path)
{
    if (!QFileInfo(path).isFile())
        return Failure{QStringLiteral("Steam file %1 is missing or is not a regular file").arg(path)};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Failure{QStringLiteral("Steam file %1 could not be opened: %2").arg(path, file.errorString())};
    const QByteArray bytes = file.read(kVdfMaxFileBytes + 1);
    if (file.error() != QFileDevice::NoError)
        return Failure{QStringLiteral("Steam file %1 could not be read: %2").arg(path, file.errorString())};
    if (bytes.size() > kVdfMaxFileBytes)
        return Failure{QStringLiteral("Steam file %1 is larger than %2 MiB").arg(path).arg(kVdfMaxFileBytes >> 20)};
    auto parsed = parse_vdf(bytes);
    if (!parsed)
        return Failure{QStringLiteral("Steam file %1 is not usable: %2").arg(path, parsed.error())};
    return parsed;
}

} // namespace ozmarel
