#pragma once

#include <QByteArray>
#include <QString>
#include <QXmlStreamReader>

#include <optional>

// Reading the installer's XML files safely and tolerantly; shared by the
// ModuleConfig.xml and info.xml readers.
namespace ozmarel::fomod {

// The text of an XML file, decoded by its byte order mark or its bytes alone:
// installers are often saved as UTF-16 while their declaration says UTF-8, or
// the other way round, so the declaration is never trusted.
QString decode_xml_text(const QByteArray &bytes);

// Walks an XML document element by element, the way a recursive reader wants
// it, and stops for good at the first problem: a document type declaration
// (the only way to declare entities, so no entity is ever expanded), an
// undeclared entity, malformed XML, or nesting deeper than max_depth. Each
// reader function consumes exactly the element it was called on.
class XmlInput {
public:
    XmlInput(const QString &text, const QString &document_name, int max_depth = 64);

    // Moves to the next child element of the current element (or to the root
    // element at the start); false at the current element's end, or after a
    // problem.
    bool next_child();
    // The current element's name is name, in any case.
    bool is(const char *name) const;
    QString element_name() const;
    // An attribute's value, its name in any case; nothing when it is absent.
    std::optional<QString> attribute(const char *name) const;
    QString attribute_or_empty(const char *name) const;
    // The current element's text; child elements are passed over.
    QString text();
    // Passes over the current element and everything in it.
    void skip();

    // Stops reading with a description of what is wrong at the current place.
    void fail(const QString &what);
    bool failed() const { return !error_.isEmpty(); }
    // Why reading stopped, naming the document and the place.
    const QString &error() const { return error_; }
    // Reads what follows the root element, so errors there are seen too.
    void finish();

private:
    enum class Step { Start, End, Other, Stop };
    Step step();

    QXmlStreamReader reader_;
    QString document_name_;
    int max_depth_;
    int depth_ = 0;
    QString error_;
};

} // namespace ozmarel::fomod
