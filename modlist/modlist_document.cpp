/*
 * Turns a list's JSON into a ModlistDocument, or into one failure that says why it cannot be
 * installed. parse_modlist_json() parses the text and hands the root to read_document(), which
 * reads the archives and then the directives through small field readers. A reader that finds a
 * needed value missing or malformed throws a Refusal, which parse_modlist_json() catches, so no
 * half-read document gets out. Unknown archive sources and directive kinds are kept as Unsupported
 * and left for later code to judge.
 */
#include "modlist/modlist_document.h"

#include "modlist/list_hash.h"
#include "modlist/list_path.h"

#include <nlohmann/json.hpp>

namespace ozmarel {

namespace {

using Json = nlohmann::json;

// A list's failure to read, said once for every cause.
struct Refusal {
    // Follows "cannot be installed: " in the final message, so it is worded as the end of a
    // sentence.
    QString why;
};

// A value of another type gives an empty string, so callers need only test for emptiness.
QString text_of(const Json &value)
{
    if (!value.is_string())
        return {};
    const std::string &text = value.get_ref<const std::string &>();
    return QString::fromUtf8(text.data(), int(text.size()));
}

// A missing key, a value that is not a string and an empty string look the same to the caller.
// find() is used because [] on a const object must not be given a missing key.
QString string_field(const Json &object, const char *key)
{
    const auto found = object.find(key);
    return found == object.end() ? QString() : text_of(*found);
}

// A number, or a number written as a string, as some writers do.
std::optional<qint64> integer_field(const Json &object, const char *key)
{
    const auto found = object.find(key);
    if (found == object.end())
        return std::nullopt;
    if (found->is_number_integer())
        return found->get<qint64>();
    if (found->is_number_unsigned()) {
        const auto value = found->get<quint64>();
        return value > quint64(std::numeric_limits<qint64>::max()) ? std::nullopt : std::optional<qint64>(qint64(value));
    }
    // The string "42" gives 42. A fraction, a boolean or null has an empty text, which
    // toLongLong() turns down, so the caller gets nothing.
    bool ok = false;
    const qint64 value = text_of(*found).toLongLong(&ok);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

// A directive's or a state's kind: "FromArchive" of "FromArchive, Wabbajack.Lib".
QString type_name(const Json &object)
{
    QString type = string_field(object, "$type");
    const int comma = type.indexOf(QLatin1Char(','));
    if (comma >= 0)
        type.truncate(comma);
    return type.trimmed();
}

// The argument what names the archive or directive in the message. A missing field arrives as an
// empty string, which parse_list_hash() rejects like a malformed one.
quint64 hash_field(const Json &object, const char *key, const QString &what)
{
    const auto hash = parse_list_hash(string_field(object, key));
    if (!hash)
        throw Refusal{QStringLiteral("%1 has no readable %2").arg(what, QLatin1String(key))};
    return *hash;
}

qint64 size_field(const Json &object, const QString &what)
{
    const auto size = integer_field(object, "Size");
    // Zero passes, since a file may be empty.
    if (!size || *size < 0)
        throw Refusal{QStringLiteral("%1 has no readable Size").arg(what)};
    return *size;
}

// Returns the form safe_list_path() gives, with / between the parts, so later code can split at /
// alone. The message shows at most 200 characters, as the length of the path is up to the list.
QString checked_path(const QString &path, const QString &what)
{
    const auto safe = safe_list_path(path);
    if (!safe)
        throw Refusal{QStringLiteral("%1 leads outside the setup (%2)").arg(what, path.left(200))};
    return *safe;
}

// Takes the type names with and without the Downloader ending. An unknown one is no failure: the
// archive stays in the document, with its type name in state_type.
ArchiveSourceKind source_kind(const QString &state)
{
    if (state == QLatin1String("NexusDownloader") || state == QLatin1String("Nexus"))
        return ArchiveSourceKind::Nexus;
    if (state == QLatin1String("HttpDownloader") || state == QLatin1String("Http"))
        return ArchiveSourceKind::Http;
    if (state == QLatin1String("GameFileSourceDownloader") || state == QLatin1String("GameFileSource"))
        return ArchiveSourceKind::GameFile;
    if (state == QLatin1String("ManualDownloader") || state == QLatin1String("Manual"))
        return ArchiveSourceKind::Manual;
    return ArchiveSourceKind::Unsupported;
}

ListArchive read_archive(const Json &object, int index)
{
    if (!object.is_object())
        throw Refusal{QStringLiteral("archive %1 is not an object").arg(index)};
    ListArchive archive;
    archive.name = string_field(object, "Name");
    // The index stands in only when there is no name to show.
    const QString what = QStringLiteral("archive %1").arg(archive.name.isEmpty() ? QString::number(index)
                                                                                  : archive.name.left(200));
    // The name has to be that of a single file, so separators are refused here, where
    // checked_path() would let subfolders through.
    if (archive.name.isEmpty() || archive.name.contains(QLatin1Char('/')) || archive.name.contains(QLatin1Char('\\'))
        || archive.name == QLatin1String("..") || archive.name == QLatin1String(".") || archive.name.contains(QChar(0)))
        throw Refusal{QStringLiteral("%1 has no file name of its own").arg(what)};
    archive.hash = hash_field(object, "Hash", what);
    archive.size = size_field(object, what);
    archive.meta = string_field(object, "Meta");
    const auto state = object.find("State");
    if (state == object.end() || !state->is_object())
        throw Refusal{QStringLiteral("%1 has no State").arg(what)};
    archive.state_type = type_name(*state);
    archive.source = source_kind(archive.state_type);
    archive.url = string_field(*state, "Url");
    switch (archive.source) {
    case ArchiveSourceKind::Nexus:
        // A missing or unreadable number becomes -1, so the one test for 0 or less covers every
        // bad case.
        archive.mod_id = integer_field(*state, "ModID").value_or(-1);
        archive.file_id = integer_field(*state, "FileID").value_or(-1);
        archive.nexus_game = string_field(*state, "GameName");
        if (archive.mod_id <= 0 || archive.file_id <= 0)
            throw Refusal{QStringLiteral("%1 names no Nexus Mods mod and file").arg(what)};
        break;
    case ArchiveSourceKind::GameFile:
        archive.game_file = checked_path(string_field(*state, "GameFile"), what);
        break;
    case ArchiveSourceKind::Http:
        if (archive.url.isEmpty())
            throw Refusal{QStringLiteral("%1 has no address").arg(what)};
        break;
    // Unlike Http, these two demand no address, so url may stay empty.
    case ArchiveSourceKind::Manual:
    case ArchiveSourceKind::Unsupported:
        // source_kind() does not know this type, so it arrives as Unsupported. When its state has
        // no Url, the address is made from its Id.
        if (archive.url.isEmpty() && archive.state_type == QLatin1String("GoogleDriveDownloader"))
            archive.url = QStringLiteral("https://drive.google.com/uc?id=%1&export=download")
                              .arg(string_field(*state, "Id"));
        break;
    }
    return archive;
}

// Names must match exactly, case included. From here on a PropertyFile is treated just as an
// InlineFile, and an unknown name becomes Unsupported, on which a build fails.
DirectiveKind directive_kind(const QString &type)
{
    if (type == QLatin1String("FromArchive"))
        return DirectiveKind::FromArchive;
    if (type == QLatin1String("PatchedFromArchive"))
        return DirectiveKind::PatchedFromArchive;
    if (type == QLatin1String("InlineFile") || type == QLatin1String("PropertyFile"))
        return DirectiveKind::InlineFile;
    if (type == QLatin1String("RemappedInlineFile"))
        return DirectiveKind::RemappedInlineFile;
    if (type == QLatin1String("CreateBSA"))
        return DirectiveKind::CreateBSA;
    if (type == QLatin1String("ArchiveMeta"))
        return DirectiveKind::ArchiveMeta;
    return DirectiveKind::Unsupported;
}

// The array holds the archive's hash and then one entry name for each level of nesting. A hash
// followed by inner.7z and a.esp gives an archive_path of two parts; a hash alone leaves it empty,
// and the archive itself is then the wanted file.
void read_archive_path(const Json &object, Directive &directive, const QString &what)
{
    const auto path = object.find("ArchiveHashPath");
    if (path == object.end() || !path->is_array() || path->empty())
        throw Refusal{QStringLiteral("%1 names no archive").arg(what)};
    const auto hash = parse_list_hash(text_of((*path)[0]));
    if (!hash)
        throw Refusal{QStringLiteral("%1 names no archive").arg(what)};
    directive.archive = *hash;
    // Starts at 1, past the hash. A part that is not a string comes out of text_of() empty and is
    // refused too.
    for (size_t i = 1; i < path->size(); ++i) {
        const QString part = text_of((*path)[i]);
        if (part.isEmpty())
            throw Refusal{QStringLiteral("%1 names an empty path inside its archive").arg(what)};
        directive.archive_path << part;
    }
}

// The name of an entry of the list file: a single name, as the writer makes them.
QString data_id_field(const Json &object, const char *key, const QString &what)
{
    const QString id = string_field(object, key);
    const auto safe = safe_list_path(id);
    // safe_list_path() accepts a/b, so a slash still present after it needs a test of its own.
    if (!safe || safe->contains(QLatin1Char('/')))
        throw Refusal{QStringLiteral("%1 names no data of the list").arg(what)};
    return *safe;
}

void read_bsa_state(const Json &object, Directive &directive, const QString &what)
{
    // Matched later, ignoring case, with the folder name below the staging folder to find this
    // BSA's files.
    directive.temp_id = data_id_field(object, "TempID", what);
    const auto state = object.find("State");
    if (state == object.end() || !state->is_object())
        throw Refusal{QStringLiteral("%1 has no State").arg(what)};
    // A state of another kind (BA2, Morrowind's) has no version we build: 0.
    directive.bsa.version = type_name(*state) == QLatin1String("BSAState")
                                ? quint32(integer_field(*state, "Version").value_or(0))
                                : 0;
    directive.bsa.archive_flags = quint32(integer_field(*state, "ArchiveFlags").value_or(0));
    // Keeps the low 16 bits: 0x10002 becomes 0x0002. Missing flags count as 0.
    directive.bsa.file_flags = quint32(integer_field(*state, "FileFlags").value_or(0)) & 0xffff;
    const auto files = object.find("FileStates");
    if (files == object.end() || !files->is_array())
        throw Refusal{QStringLiteral("%1 lists no files").arg(what)};
    directive.bsa.files.reserve(int(files->size()));
    for (const Json &file : *files) {
        if (!file.is_object())
            throw Refusal{QStringLiteral("%1 lists a file that is not an object").arg(what)};
        BsaFileState state_of_file;
        state_of_file.path = checked_path(string_field(file, "Path"), what);
        const auto flip = file.find("FlipCompression");
        // Anything but a boolean true counts as false, so a missing or mistyped field does not
        // refuse the list.
        state_of_file.flip_compression = flip != file.end() && flip->is_boolean() && flip->get<bool>();
        directive.bsa.files.append(state_of_file);
    }
}

Directive read_directive(const Json &object, int index)
{
    if (!object.is_object())
        throw Refusal{QStringLiteral("directive %1 is not an object").arg(index)};
    Directive directive;
    directive.kind_name = type_name(object);
    directive.kind = directive_kind(directive.kind_name);
    if (directive.kind_name.isEmpty())
        directive.kind_name = QStringLiteral("(no kind)");
    const QString to = string_field(object, "To");
    // Made from the path as the list wrote it, so a path refused on the next line can still be
    // shown.
    const QString what = QStringLiteral("directive %1 (%2)").arg(index).arg(to.left(200));
    // Checked before the kind is looked at: a path leading outside refuses the whole list, even
    // for a kind that is not built.
    directive.to = checked_path(to, what);
    if (directive.kind == DirectiveKind::Unsupported)
        return directive; // counted by its kind, never built
    // Unsupported directives have returned by now, so a kind with other fields does not fail for
    // lacking a Size or Hash.
    directive.size = size_field(object, what);
    // A built BSA is checked member by member, not by its own hash.
    if (directive.kind != DirectiveKind::CreateBSA)
        directive.hash = hash_field(object, "Hash", what);
    switch (directive.kind) {
    case DirectiveKind::FromArchive:
        read_archive_path(object, directive, what);
        break;
    case DirectiveKind::PatchedFromArchive:
        read_archive_path(object, directive, what);
        // FromHash is for the file the patch starts from, Hash for the one it makes.
        directive.from_hash = hash_field(object, "FromHash", what);
        directive.data_id = data_id_field(object, "PatchID", what);
        break;
    case DirectiveKind::InlineFile:
    case DirectiveKind::RemappedInlineFile:
    case DirectiveKind::ArchiveMeta:
        directive.data_id = data_id_field(object, "SourceDataID", what);
        break;
    case DirectiveKind::CreateBSA:
        read_bsa_state(object, directive, what);
        break;
    case DirectiveKind::Unsupported:
        break;
    }
    return directive;
}

ModlistDocument read_document(const Json &root)
{
    if (!root.is_object())
        throw Refusal{QStringLiteral("it is not a modlist")};
    const auto archives = root.find("Archives");
    const auto directives = root.find("Directives");
    if (archives == root.end() || !archives->is_array() || directives == root.end() || !directives->is_array())
        throw Refusal{QStringLiteral("it is not a modlist: it has no archives and directives")};
    ModlistDocument document;
    document.name = string_field(root, "Name");
    document.author = string_field(root, "Author");
    document.version = string_field(root, "Version");
    document.game = string_field(root, "GameType");
    // Tested before the archives and directives are read, so a list for another game is refused
    // for its game and not for some field further on.
    if (document.game != new_vegas_list_game())
        throw Refusal{QStringLiteral("it is a list for %1, not for Fallout: New Vegas")
                          .arg(document.game.isEmpty() ? QStringLiteral("no game it names") : document.game.left(100))};
    document.archives.reserve(int(archives->size()));
    // The number read so far serves as the index, so messages count from 0.
    for (const Json &archive : *archives)
        document.archives.append(read_archive(archive, document.archives.size()));
    document.directives.reserve(int(directives->size()));
    for (const Json &directive : *directives)
        document.directives.append(read_directive(directive, document.directives.size()));
    return document;
}

} // namespace

const QString &new_vegas_list_game()
{
    // Made on the first call and kept until the program ends, so callers may hold on to the
    // reference.
    static const QString game = QStringLiteral("FalloutNewVegas");
    return game;
}

// Files below this folder are only parts of BSAs; build_bsas() removes the folder once the BSAs
// are packed.
const QString &bsa_staging_folder()
{
    static const QString folder = QStringLiteral("TEMP_BSA_FILES");
    return folder;
}

Result<ModlistDocument> parse_modlist_json(const QByteArray &json, const QString &shown)
{
    try {
        // The last two arguments make parse() throw on malformed text and skip comments in it.
        const Json root = Json::parse(json.constData(), json.constData() + json.size(), nullptr, true, true);
        return read_document(root);
    } catch (const Refusal &refusal) {
        // Here the text was valid JSON but its content was refused, so the reason can be given.
        return Failure{QStringLiteral("%1 cannot be installed: %2").arg(shown, refusal.why)};
    } catch (const std::exception &) {
        // Errors of the JSON library end here, so they do not reach the caller as exceptions.
        return Failure{QStringLiteral("%1 is damaged: its list is not JSON that can be read").arg(shown)};
    }
}

} // namespace ozmarel
