// Writes the seed corpora for the fuzz targets into OUT/extract_archive,
// OUT/settings_file and OUT/mod_information. Generated on every run of fuzz/run,
// never kept in the source tree.
#include "support/folder_tree.h"
#include "support/zip_builder.h"

#include <QDir>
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
        {"utf-16", with_charset("UTF-16LE", QByteArray("{\0\"\0n\0a\0m\0e\0\"\0:\0\"\0x\0\"\0}\0", 26))},
        {"unknown-charset", with_charset("no-such-charset", answer)},
        {"slash-name", with_charset({}, R"({"download_url": "https://x/", "name": "../a/b"})")},
        {"dot-name", with_charset({}, R"({"download_url": "https://x/", "name": ".."})")},
        {"missing-url", with_charset({}, R"({"name": "n"})")},
        {"service-answer", with_charset({}, R"({"name": "Weapon Mod", "mod_id": 42, "version": "1.2"})")},
        {"not-object", with_charset({}, "[1]")},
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
                         && write_seeds(out + QStringLiteral("/settings_file"), settings_seeds())
                         && write_seeds(out + QStringLiteral("/mod_information"), information_seeds());
    if (!written) {
        std::fprintf(stderr, "make_seeds: cannot write into %s\n", argv[1]);
        return 1;
    }
    return 0;
}
