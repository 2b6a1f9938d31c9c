#include "install/fomod/fomod_xml.h"

#include <QRegularExpression>
#include <QTextCodec>

namespace ozmarel::fomod {

namespace {

QString decode_with(const char *codec_name, const QByteArray &bytes)
{
    return QTextCodec::codecForName(codec_name)->toUnicode(bytes);
}

bool is_valid_utf8(const QByteArray &bytes)
{
    QTextCodec::ConverterState state(QTextCodec::IgnoreHeader);
    QTextCodec::codecForName("UTF-8")->toUnicode(bytes.constData(), bytes.size(), &state);
    return state.invalidChars == 0 && state.remainingChars == 0;
}

// The codec a declaration names, when it is one of the single-byte ones old
// tools wrote; the UTF ones are decided by the bytes themselves.
QTextCodec *declared_single_byte_codec(const QByteArray &bytes)
{
    static const QRegularExpression declaration(
        QStringLiteral("^\\s*<\\?xml[^>]*encoding\\s*=\\s*[\"']([^\"']+)[\"']"));
    const auto match = declaration.match(QString::fromLatin1(bytes.left(256)));
    if (!match.hasMatch() || match.captured(1).startsWith(QLatin1String("utf"), Qt::CaseInsensitive))
        return nullptr;
    QTextCodec *codec = QTextCodec::codecForName(match.captured(1).toLatin1());
    return codec && codec->mibEnum() != 106 /* UTF-8 */ ? codec : nullptr;
}

QString decode_bytes(const QByteArray &bytes)
{
    if (bytes.startsWith("\xEF\xBB\xBF"))
        return QString::fromUtf8(bytes.mid(3));
    if (bytes.startsWith("\xFF\xFE"))
        return decode_with("UTF-16LE", bytes.mid(2));
    if (bytes.startsWith("\xFE\xFF"))
        return decode_with("UTF-16BE", bytes.mid(2));
    // Without a mark, UTF-16 shows as a zero byte beside each ASCII character.
    if (bytes.size() >= 2 && bytes[0] != 0 && bytes[1] == 0)
        return decode_with("UTF-16LE", bytes);
    if (bytes.size() >= 2 && bytes[0] == 0 && bytes[1] != 0)
        return decode_with("UTF-16BE", bytes);
    if (is_valid_utf8(bytes))
        return QString::fromUtf8(bytes);
    if (QTextCodec *codec = declared_single_byte_codec(bytes))
        return codec->toUnicode(bytes);
    return decode_with("Windows-1252", bytes);
}

} // namespace

QString decode_xml_text(const QByteArray &bytes)
{
    QString text = decode_bytes(bytes);
    // A second mark, or blank lines before the declaration, make the XML reader
    // refuse the declaration; the tools players use read such files.
    int start = 0;
    while (start < text.size() && (text[start].isSpace() || text[start] == QChar(0xFEFF)))
        ++start;
    return text.mid(start);
}

XmlInput::XmlInput(const QString &text, const QString &document_name, int max_depth)
    : reader_(text), document_name_(document_name), max_depth_(max_depth)
{
    reader_.setNamespaceProcessing(false);
}

XmlInput::Step XmlInput::step()
{
    while (!failed()) {
        switch (reader_.readNext()) {
        case QXmlStreamReader::StartElement:
            if (++depth_ > max_depth_) {
                fail(QStringLiteral("its elements nest more than %1 levels deep").arg(max_depth_));
                return Step::Stop;
            }
            return Step::Start;
        case QXmlStreamReader::EndElement:
            --depth_;
            return Step::End;
        case QXmlStreamReader::Characters:
            return Step::Other;
        case QXmlStreamReader::DTD:
            // Entities can only be declared here, so refusing it means none is
            // ever expanded, internal or external.
            fail(QStringLiteral("it declares a document type (<!DOCTYPE>) and with it entities, "
                                "which an installer may not use"));
            return Step::Stop;
        case QXmlStreamReader::EntityReference:
            fail(QStringLiteral("it refers to the undeclared entity &%1;").arg(reader_.name().toString()));
            return Step::Stop;
        case QXmlStreamReader::Invalid:
            fail(reader_.errorString());
            return Step::Stop;
        case QXmlStreamReader::EndDocument:
            return Step::Stop;
        default:
            break; // the declaration, comments, processing instructions
        }
    }
    return Step::Stop;
}

bool XmlInput::next_child()
{
    for (;;) {
        switch (step()) {
        case Step::Start:
            return true;
        case Step::End:
        case Step::Stop:
            return false;
        case Step::Other:
            break;
        }
    }
}

bool XmlInput::is(const char *name) const
{
    return reader_.name().compare(QLatin1String(name), Qt::CaseInsensitive) == 0;
}

QString XmlInput::element_name() const
{
    return reader_.name().toString();
}

std::optional<QString> XmlInput::attribute(const char *name) const
{
    const auto attributes = reader_.attributes();
    for (const auto &attribute : attributes) {
        if (attribute.name().compare(QLatin1String(name), Qt::CaseInsensitive) == 0)
            return attribute.value().toString();
    }
    return std::nullopt;
}

QString XmlInput::attribute_or_empty(const char *name) const
{
    return attribute(name).value_or(QString());
}

QString XmlInput::text()
{
    QString text;
    for (;;) {
        switch (step()) {
        case Step::Other:
            text += reader_.text();
            break;
        case Step::Start:
            skip();
            break;
        case Step::End:
        case Step::Stop:
            return text;
        }
    }
}

// Recursion stays within max_depth: next_child stops below it.
void XmlInput::skip()
{
    while (next_child())
        skip();
}

void XmlInput::fail(const QString &what)
{
    if (failed())
        return;
    // Joined, not filled in with arg(): what may quote the document, "%1" and all.
    error_ = QStringLiteral("The installer's ") + document_name_ + QStringLiteral(" cannot be read: ") + what
             + QStringLiteral(" (line %1, column %2)").arg(reader_.lineNumber()).arg(reader_.columnNumber());
}

void XmlInput::finish()
{
    while (step() != Step::Stop) {
    }
}

} // namespace ozmarel::fomod
