// Writes the seed corpora for the fuzz targets into OUT/extract_archive,
// OUT/libarchive, OUT/settings_file, OUT/mod_information, OUT/pe_file,
// OUT/game_ini, OUT/save_file, OUT/bsa_names, OUT/modlist and OUT/octodiff. Generated on every run of fuzz/run, never kept in the source tree.
#include "support/folder_tree.h"
#include "game/bsa_file.h"
#include "modlist/octodiff.h"
#include "support/pe_builder.h"
#include "support/rar_builder.h"
#include "support/save_builder.h"
#include "support/seven_zip_builder.h"
#include "support/zip_builder.h"

#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtEndian>

#include <cstdio>

namespace {

ZipMember member(const QByteArray &name, const QByteArray &data, quint16 method)
{
    return zip_member(name, data, method);
}

QByteArray text_run(int size)
{
    return QByteArray("Meshes\\armor\\leather.nif;").repeated(size / 25 + 1).left(size);
}

// A one-member stored archive whose central entry records a 64-bit size in a
// Zip64 extra field, as archives of more than 4 GiB do.
QByteArray zip64_size_archive(quint64 declared)
{
    QByteArray archive = build_zip({member("big.bsa", "x", 0)});
    const int central = archive.indexOf(QByteArray("PK\x01\x02", 4));
    QByteArray extra("\x01\x00\x08\x00", 4);
    char size[8];
    qToLittleEndian(declared, size);
    extra.append(size, 8);
    qToLittleEndian(quint32(0xffffffff), archive.data() + central + 24); // uncompressed size
    qToLittleEndian(quint16(extra.size()), archive.data() + central + 30);
    const int name_end = central + 46 + 7;
    archive.insert(name_end, extra);
    const int end = archive.indexOf(QByteArray("PK\x05\x06", 4));
    qToLittleEndian(quint32(qFromLittleEndian<quint32>(archive.constData() + end + 12) + extra.size()),
                    archive.data() + end + 12); // central directory size
    return archive;
}

QList<QPair<QString, QByteArray>> archive_seeds()
{
    QList<QPair<QString, QByteArray>> seeds;
    for (const quint16 method : {0, 8, 12, 14})
        seeds.append({QStringLiteral("method-%1").arg(method),
                      build_zip({member("a.esp", text_run(300), method), member("Textures/b.dds", "bb", method)})});
    ZipMember utf8 = member("\xc3\xa9t\xc3\xa9.esp", "u", 8);
    utf8.utf8_name = true;
    ZipMember link = member("link.esp", "../../outside", 0);
    link.symlink = true;
    ZipMember encrypted = member("secret.esp", "s", 0);
    encrypted.encrypted = true;
    ZipMember wrong_crc = member("crc.esp", "c", 8);
    wrong_crc.crc = 1;
    ZipMember longer = member("long.esp", text_run(200), 8);
    longer.size = 10;
    seeds.append({"folders", build_zip({member("Meshes/", {}, 0), member("Meshes/a/", {}, 0),
                                        member("Meshes/a/x.nif", "n", 8)})});
    seeds.append({"names", build_zip({member("../up.esp", "u", 0), member("/abs.esp", "a", 0),
                                      member("a/./b//c", "c", 0), member("..", "d", 0),
                                      member("\x82t\x82.esp", "c", 0), utf8})});
    seeds.append({"link", build_zip({link})});
    seeds.append({"encrypted", build_zip({encrypted})});
    seeds.append({"damaged", build_zip({wrong_crc, longer})});
    seeds.append({"folder-then-file", build_zip({member("x/", {}, 0), member("x", "x", 0)})});
    seeds.append({"file-then-folder", build_zip({member("x", "x", 0), member("x/y", "y", 0)})});
    seeds.append({"duplicate", build_zip({member("x.esp", "1", 0), member("x.esp", "2", 14)})});
    seeds.append({"zstd", build_zip({member("z.esp", "z", 93)})});
    seeds.append({"empty", build_zip({})});
    seeds.append({"zip64-size", zip64_size_archive(quint64(5) << 40)});
    // Odd lengths meet a Data folder holding a.esp, Meshes/ and a link out.
    seeds.append({"through-link", build_zip({member("a.esp", "new", 0), member("Meshes/a.nif", "n", 8),
                                             member("link/x.esp", "x", 0), member("link", "file", 0)})});
    return seeds;
}

// 7z archives as the 7z tool packs them, one for each method and filter;
// none when the tool is missing.
QList<QPair<QString, QByteArray>> seven_zip_tool_seeds()
{
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("7z"));
    QTemporaryDir folder;
    if (tool.isEmpty() || !folder.isValid())
        return {};
    const QString source = folder.filePath(QStringLiteral("source"));
    write_file(source + QStringLiteral("/a.esp"), text_run(3000));
    write_file(source + QStringLiteral("/Meshes/b.nif"), QByteArray(700, 'b'));
    write_file(source + QString::fromUtf8("/\xc3\xa9t\xc3\xa9.txt"), {});
    QDir().mkpath(source + QStringLiteral("/Sound"));
    const QList<QPair<QString, QStringList>> methods{
        {"lzma", {"-m0=LZMA"}},      {"lzma2", {"-m0=LZMA2"}},     {"ppmd", {"-m0=PPMd"}},
        {"bzip2", {"-m0=BZip2"}},    {"deflate", {"-m0=Deflate"}}, {"bcj", {"-mf=BCJ", "-m0=LZMA2"}},
        {"bcj2", {"-mf=BCJ2", "-m0=LZMA"}}, {"copy", {"-m0=Copy", "-mhc=off"}},
        {"not-solid", {"-ms=off"}},  {"encrypted", {"-psecret"}}, {"encrypted-names", {"-psecret", "-mhe=on"}}};
    QList<QPair<QString, QByteArray>> seeds;
    for (const auto &method : methods) {
        const QString archive = folder.filePath(method.first + QStringLiteral(".7z"));
        QProcess process;
        process.setWorkingDirectory(source);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
        process.setProcessEnvironment(environment);
        process.start(tool, QStringList{"a", "-bd", "-y"} + method.second
                                + QStringList{archive, "a.esp", "Meshes", "Sound", "\xc3\xa9t\xc3\xa9.txt"});
        if (process.waitForFinished(60000) && process.exitCode() == 0)
            seeds.append({QStringLiteral("7z-") + method.first, read_file(archive)});
    }
    return seeds;
}

RarEntry rar_entry(const QByteArray &name, const QByteArray &data)
{
    RarEntry entry;
    entry.name = name;
    entry.data = data;
    return entry;
}

// A RAR set as the fuzz target takes it: its volumes one after another.
QByteArray rar_set(const QList<RarEntry> &entries, RarFormat format, bool old_style_names)
{
    RarLayout layout;
    layout.format = format;
    layout.data_per_volume = 600;
    layout.old_style_names = old_style_names;
    QByteArray joined;
    for (const QByteArray &volume : build_rar_volumes(entries, layout))
        joined += volume;
    return joined;
}

QList<QPair<QString, QByteArray>> rar_seeds()
{
    RarEntry folder = rar_entry("Meshes", {});
    folder.folder = true;
    RarEntry link = rar_entry("link.esp", "../../outside");
    link.symlink = true;
    RarEntry bad_crc = rar_entry("crc.esp", "c");
    bad_crc.bad_crc = true;
    RarEntry encrypted = rar_entry("secret.esp", "s");
    encrypted.encrypted = true;
    RarEntry huge = rar_entry("huge.bsa", "x");
    huge.size = quint64(5) << 40;
    const QList<RarEntry> mod{rar_entry("a.esp", text_run(1500)), folder, rar_entry("Meshes\\b.nif", "b"),
                              rar_entry("\xc3\xa9t\xc3\xa9.esp", "u"), rar_entry("empty.txt", {})};
    QList<QPair<QString, QByteArray>> seeds;
    for (const RarFormat format : {RarFormat::Rar4, RarFormat::Rar5}) {
        const QString prefix = format == RarFormat::Rar4 ? QStringLiteral("rar4-") : QStringLiteral("rar5-");
        seeds.append({prefix + "mod", build_rar(mod, format)});
        seeds.append({prefix + "names", build_rar({rar_entry("../up.esp", "u"), rar_entry("/abs.esp", "a"),
                                                   rar_entry("a\\..\\..\\x.esp", "x"), link},
                                                  format)});
        seeds.append({prefix + "damaged", build_rar({bad_crc, huge}, format)});
        seeds.append({prefix + "encrypted", build_rar({rar_entry("a.esp", "a"), encrypted}, format)});
        seeds.append({prefix + "volumes", rar_set(mod, format, false)});
        if (format == RarFormat::Rar4)
            seeds.append({prefix + "old-style-volumes", rar_set(mod, format, true)});
    }
    return seeds;
}

QList<QPair<QString, QByteArray>> libarchive_seeds()
{
    SevenZipEntry folder{"Meshes", {}};
    folder.folder = true;
    SevenZipEntry link{"link.esp", "../../outside"};
    link.unix_mode = 0120777;
    SevenZipEntry device{"console", {}};
    device.unix_mode = 020644;
    SevenZipEntry huge{"huge.bsa", "x"};
    huge.size = quint64(5) << 40;
    QList<QPair<QString, QByteArray>> seeds = seven_zip_tool_seeds() + rar_seeds();
    seeds.append({"7z-stored", build_seven_zip({{"a.esp", "aaa"}, folder, {"Meshes/b.nif", "b"}, {"empty.txt", {}}})});
    seeds.append({"7z-names", build_seven_zip({{"../up.esp", "u"}, {"/abs.esp", "a"}, {"a\\..\\..\\x", "x"}})});
    seeds.append({"7z-kinds", build_seven_zip({link, device, huge})});
    // A damaged 7z header on which libarchive asks the allocator for about
    // 35 TB; the refusal must end as an ordinary error.
    seeds.append({"7z-huge-allocation",
                  QByteArray::fromBase64("N3q8ryccAATeokX+DgAAAAAAAAB7AAAAANMAANYAfSUuLi8uLi9vdXRzaWRleAEEBgACCQ0BAAcLAgABAQAB"
                                         "bGVhdGhlci5uaWY7gP+hIICkISAAAAAAAA==")});
    return seeds;
}

QList<QPair<QString, QByteArray>> settings_seeds()
{
    return {
        {"empty-list", "{\n  \"mods\": [],\n  \"fnv_path\": null\n}"},
        {"one-record", "{\n  \"mods\": [\n    {\n      \"name\": \"A.zip\",\n      \"file\": \"/m/A.zip\",\n"
                       "      \"date\": \"2026-01-02 03:04\"\n    }\n  ],\n  \"fnv_path\": \"/games/FNV\"\n}"},
        {"extra-members", R"({"x": [1, 2.5, -3e7, true, null], "mods": [{"date": "d", "extra": {"k": [1, {}]},)"
                          R"( "name": "n", "file": "f"}], "fnv_path": "/g"})"},
        {"escapes", "{\"mods\": [{\"name\": \"caf\xc3\xa9 \\ud83d\\ude00\", \"date\": \"\\u0001\\t\\\"\\\\/\"}],"
                    " \"fnv_path\": \"/j\\u00e9\"}"},
        {"numbers", R"({"mods": [{"name": "n", "date": "d", "n": [0, -0.0, 1e308, 18446744073709551615,)"
                    R"( -9223372036854775808, 4.9e-324, 0.1]}]})"},
        {"duplicate-keys", R"({"mods": [], "mods": [{"name": "a", "date": "b", "name": "c"}], "fnv_path": 1, "fnv_path": null})"},
        {"not-object", "[]"},
    };
}

QList<QPair<QString, QByteArray>> information_seeds()
{
    const QByteArray answer = R"({"name": "Weapon Mod", "mod_id": 42, "download_url": "https://files.example/w.zip"})";
    const auto with_charset = [](const QByteArray &charset, const QByteArray &body) {
        return QByteArray(1, char(charset.size())) + charset + body;
    };
    return {
        {"plain", with_charset({}, answer)},
        {"utf-8", with_charset("utf-8", answer)},
        {"latin-1", with_charset("ISO-8859-1", "{\"name\": \"Caf\xe9\", \"download_url\": \"https://x/\"}")},
        {"utf-16", with_charset("UTF-16LE", QByteArray("{\0\"\0n\0a\0m\0e\0\"\0:\0\"\0x\0\"\0}\0", 24))},
        {"unknown-charset", with_charset("no-such-charset", answer)},
        {"slash-name", with_charset({}, R"({"download_url": "https://x/", "name": "../a/b"})")},
        {"dot-name", with_charset({}, R"({"download_url": "https://x/", "name": ".."})")},
        {"missing-url", with_charset({}, R"({"name": "n"})")},
        {"service-answer", with_charset({}, R"({"name": "Weapon Mod", "mod_id": 42, "version": "1.2"})")},
        {"not-object", with_charset({}, "[1]")},
    };
}

QList<QPair<QString, QByteArray>> pe_seeds()
{
    PeShape shape;
    QList<QPair<QString, QByteArray>> seeds{{"version", build_pe(shape)}};
    shape.large_address_aware = true;
    shape.pe32_plus = true;
    shape.file_version.clear();
    seeds.append({"pe32-plus-fixed-version", build_pe(shape)});
    shape = PeShape{};
    shape.version_resource = false;
    seeds.append({"no-version", build_pe(shape)});
    shape = PeShape{};
    shape.resource_address = 0x9000;
    seeds.append({"resources-outside", build_pe(shape)});
    const QByteArray whole = build_pe(PeShape{});
    seeds.append({"cut-short", whole.left(whole.size() - 40)});
    return seeds;
}

QList<QPair<QString, QByteArray>> ini_seeds()
{
    const QByteArray archive = "[Archive]\r\nSInvalidationFile=ArchiveInvalidation.txt\r\nbInvalidateOlderFiles=0\r\n"
                               "SArchiveList=Fallout - Textures.bsa, Fallout - Meshes.bsa\r\n";
    return {
        {"crlf", "[General]\r\nSStartingCons=7\r\n[Display]\r\nbFull Screen=1\r\n" + archive + "[Fonts]\r\n"},
        {"lf-bom", "\xef\xbb\xbf[Archive]\nbinvalidateolderfiles = 1\n\n[General]\nx=1"},
        {"no-section", "; comment\n[General]\nSStartingCons=7"},
        {"twice", archive + archive},
    };
}

QList<QPair<QString, QByteArray>> save_seeds()
{
    SaveContent plain;
    plain.plugins = QStringList{QStringLiteral("FalloutNV.esm"), QStringLiteral("DeadMoney.esm"),
                                QStringLiteral("Mod.esp")};
    SaveContent empty_texts;
    empty_texts.player_name.clear();
    empty_texts.location.clear();
    SaveContent fallout_3 = plain;
    fallout_3.fallout_3 = true;
    const QByteArray whole = save_bytes(plain);
    return {
        {"plain", whole},
        {"empty-texts", save_bytes(empty_texts)},
        {"fallout-3", save_bytes(fallout_3)},
        {"cut-short", whole.left(whole.size() - 0x80)},
    };
}

// Archives from the program's BSA writer, and the same as version 103 with the
// flags a real New Vegas mod archive carries.
QList<QPair<QString, QByteArray>> bsa_seeds()
{
    const QByteArray plain = ozmarel::bsa_bytes({{"textures/armor", {{"leather.dds", "dds"}, {"Long Name.nif", "nif"}}},
                                        {"sound/fx", {{"a.wav", "wav"}}},
                                        {"meshes", {{"x.kf", "kf"}, {"noextension", ""}}}});
    QByteArray oblivion = plain;
    oblivion[4] = char(103);
    oblivion[12] = char(0x07);
    oblivion[13] = char(0x07);
    return {
        {"plain", plain},
        {"version-103", oblivion},
        {"one-file", ozmarel::bsa_bytes({{"", {{"root.txt", "r"}}}})},
        {"empty", ozmarel::bsa_bytes({})},
        {"cut-short", plain.left(plain.size() / 2)},
    };
}

// Lists of every archive state and directive kind, with the looser forms older writers used.
QList<QPair<QString, QByteArray>> modlist_seeds()
{
    const QByteArray hash = "\"menYUTfbRu8=\"";
    const QByteArray archives =
        "[{\"Hash\":" + hash + ",\"Name\":\"A.7z\",\"Size\":1,\"State\":{\"$type\":\"NexusDownloader, Wabbajack.Lib\","
        "\"ModID\":1,\"FileID\":2}},{\"Hash\":" + hash + ",\"Name\":\"B.zip\",\"Size\":\"2\",\"State\":{\"$type\":"
        "\"HttpDownloader, Wabbajack.Lib\",\"Url\":\"https://x/b\"}},{\"Hash\":" + hash + ",\"Name\":\"Data_F.esm\","
        "\"Size\":3,\"State\":{\"$type\":\"GameFileSourceDownloader, Wabbajack.Lib\",\"GameFile\":\"Data\\\\F.esm\"}},"
        "{\"Hash\":" + hash + ",\"Name\":\"M.rar\",\"Size\":4,\"State\":{\"$type\":\"ManualDownloader, Wabbajack.Lib\","
        "\"Url\":\"https://x/m\"}},{\"Hash\":" + hash + ",\"Name\":\"G.7z\",\"Size\":5,\"State\":{\"$type\":"
        "\"MegaDownloader, Wabbajack.Lib\",\"Url\":\"https://mega/x\"}}]";
    const QByteArray directives =
        "[{\"$type\":\"FromArchive\",\"To\":\"mods\\\\A\\\\a.esp\",\"Hash\":" + hash + ",\"Size\":1,"
        "\"ArchiveHashPath\":[" + hash + ",\"inner.zip\",\"a.esp\"]},"
        "{\"$type\":\"PatchedFromArchive\",\"To\":\"mods\\\\A\\\\b.esp\",\"Hash\":" + hash + ",\"Size\":1,"
        "\"FromHash\":" + hash + ",\"PatchID\":\"p1\",\"ArchiveHashPath\":[" + hash + ",\"b.esp\"]},"
        "{\"$type\":\"InlineFile\",\"To\":\"profiles\\\\P\\\\plugins.txt\",\"Hash\":" + hash + ",\"Size\":1,\"SourceDataID\":\"i1\"},"
        "{\"$type\":\"RemappedInlineFile\",\"To\":\"ModOrganizer.ini\",\"Hash\":" + hash + ",\"Size\":1,\"SourceDataID\":\"i2\"},"
        "{\"$type\":\"CreateBSA\",\"To\":\"mods\\\\A\\\\A.bsa\",\"Hash\":" + hash + ",\"Size\":0,\"TempID\":\"t1\","
        "\"State\":{\"$type\":\"BSAState, Compression.BSA\",\"Version\":104,\"ArchiveFlags\":7,\"FileFlags\":3,"
        "\"Magic\":\"BSA\\u0000\"},\"FileStates\":[{\"$type\":\"BSAFileState, Compression.BSA\",\"FlipCompression\":true,"
        "\"Index\":0,\"Path\":\"textures\\\\a.dds\"}]},"
        "{\"$type\":\"TransformedTexture\",\"To\":\"mods\\\\A\\\\t.dds\",\"Hash\":" + hash + ",\"Size\":1}]";
    const QByteArray list = "{\"Name\":\"Seed\",\"GameType\":\"FalloutNewVegas\",\"Archives\":" + archives
                            + ",\"Directives\":" + directives + "}";
    QByteArray escaping = list;
    escaping.replace("mods\\\\A\\\\a.esp", "mods\\\\..\\\\a.esp");
    QByteArray other_game = list;
    other_game.replace("FalloutNewVegas", "SkyrimSpecialEdition");
    return {
        {"every-kind", list},
        {"escaping", escaping},
        {"other-game", other_game},
        {"empty", "{\"GameType\":\"FalloutNewVegas\",\"Archives\":[],\"Directives\":[]}"},
        {"cut-short", list.left(list.size() / 2)},
    };
}

// A basis and a patch, the basis's length first as two bytes.
QList<QPair<QString, QByteArray>> octodiff_seeds()
{
    QByteArray basis;
    for (int i = 0; i < 400; ++i)
        basis.append(char(i * 31 + i / 7));
    QByteArray target = basis.mid(128, 192) + "new bytes in the middle" + basis.left(64);
    auto seed = [](const QByteArray &from, const QByteArray &delta) {
        QByteArray bytes(2, '\0');
        bytes[0] = char(from.size() & 0xff);
        bytes[1] = char(from.size() >> 8);
        return bytes + from + delta;
    };
    return {
        {"copies-and-data", seed(basis, ozmarel::make_octodiff(basis, target))},
        {"data-only", seed(QByteArray(), ozmarel::make_octodiff(QByteArray(), "all new"))},
        {"wrong-basis", seed(basis.left(300), ozmarel::make_octodiff(basis, target))},
    };
}

bool write_seeds(const QString &folder, const QList<QPair<QString, QByteArray>> &seeds)
{
    for (const auto &seed : seeds)
        if (!write_file(folder + QLatin1Char('/') + seed.first, seed.second))
            return false;
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_seeds OUT\n");
        return 2;
    }
    const QString out = QFile::decodeName(argv[1]);
    const bool written = write_seeds(out + QStringLiteral("/extract_archive"), archive_seeds())
                         && write_seeds(out + QStringLiteral("/libarchive"), libarchive_seeds())
                         && write_seeds(out + QStringLiteral("/settings_file"), settings_seeds())
                         && write_seeds(out + QStringLiteral("/mod_information"), information_seeds())
                         && write_seeds(out + QStringLiteral("/pe_file"), pe_seeds())
                         && write_seeds(out + QStringLiteral("/game_ini"), ini_seeds())
                         && write_seeds(out + QStringLiteral("/save_file"), save_seeds())
                         && write_seeds(out + QStringLiteral("/bsa_names"), bsa_seeds())
                         && write_seeds(out + QStringLiteral("/modlist"), modlist_seeds())
                         && write_seeds(out + QStringLiteral("/octodiff"), octodiff_seeds());
    if (!written) {
        std::fprintf(stderr, "make_seeds: cannot write into %s\n", argv[1]);
        return 1;
    }
    return 0;
}
