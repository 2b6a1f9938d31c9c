// Arbitrary bytes as the JSON of a Wabbajack list. The reader must refuse
// with words for the player, and a list it accepts may never hold a path
// that leaves the setup or a data name that is not a single name.
#include "fuzz_check.h"
#include "app/process_setup.h"
#include "modlist/list_path.h"
#include "modlist/modlist_document.h"

#include <QByteArray>

#include <cstdint>

using namespace ozmarel;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    apply_process_setup();
    return 0;
}

namespace {

void expect_inside(const QString &path, const QString &what)
{
    fuzz_expect(safe_list_path(path) == path, QStringLiteral("%1 leaves the setup: %2").arg(what, path));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size)
{
    const QByteArray input(reinterpret_cast<const char *>(bytes), int(size));
    const auto list = parse_modlist_json(input, QStringLiteral("fuzzed.wabbajack"));
    if (!list) {
        fuzz_expect(list.error().startsWith(QStringLiteral("fuzzed.wabbajack ")),
                    QStringLiteral("a refusal that does not name the list"));
        return 0;
    }
    fuzz_expect(list->game == new_vegas_list_game(), QStringLiteral("a list of another game accepted"));
    for (const ListArchive &archive : list->archives) {
        fuzz_expect(archive.size >= 0, QStringLiteral("an archive of negative size"));
        fuzz_expect(!archive.name.contains(QLatin1Char('/')) && !archive.name.contains(QLatin1Char('\\')),
                    QStringLiteral("an archive name with a folder"));
        if (archive.source == ArchiveSourceKind::GameFile)
            expect_inside(archive.game_file, QStringLiteral("a game file"));
    }
    for (const Directive &directive : list->directives) {
        expect_inside(directive.to, QStringLiteral("a directive"));
        if (!directive.data_id.isEmpty())
            fuzz_expect(safe_list_path(directive.data_id) == directive.data_id
                            && !directive.data_id.contains(QLatin1Char('/')),
                        QStringLiteral("a data name with a folder"));
        for (const BsaFileState &file : directive.bsa.files)
            expect_inside(file.path, QStringLiteral("a BSA member"));
    }
    return 0;
}
