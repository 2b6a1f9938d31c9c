/*
 * Checks how the settings file is written and read: the exact bytes, which contents are refused,
 * and what is left on disk when a load or a save fails. Conversions are tested in memory with
 * settings_to_bytes and settings_from_bytes, and on disk with save_settings and load_settings in a
 * fresh home folder. For texts that are hard to predict by hand, nlohmann's ordered_json parses
 * the same bytes and its result is the expected one. Tests with a _data() slot run once for each
 * of its rows.
 */
#include "install/profile.h"
#include "settings/settings_file.h"
#include "support/folder_tree.h"
#include "support/test_main.h"

#include <QDir>

#include <csignal>
#include <sys/resource.h>

namespace tst_settings_file {

using namespace ozmarel;

// For literals known to make a record: the result of from_json is used without a check, and parse
// throws on text that is not JSON.
ModRecord record(const char *json)
{
    return *ModRecord::from_json(nlohmann::ordered_json::parse(json));
}

// Lowers this process's file-size limit for its lifetime; writes past it fail
// with EFBIG instead of raising SIGXFSZ.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        // By default SIGXFSZ ends the process. With it ignored, the write call returns an error
        // that the code under test can handle.
        std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &saved_);
        rlimit lowered = saved_;
        // Lowers just the soft limit. The hard limit stays where it was, so the destructor can
        // raise the soft one again without special rights.
        lowered.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &lowered);
    }
    ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &saved_); }

private:
    rlimit saved_{};
};

class SettingsFileTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void written_layout_data()
    {
        QTest::addColumn<QList<QByteArray>>("records");
        QTest::addColumn<QString>("fnv_path");
        // A flag of its own tells the test to pass no path at all, which is written as null and
        // not as a text.
        QTest::addColumn<bool>("path_is_null");
        QTest::addColumn<QByteArray>("expected");

        // Shows the frame: two-space indents, an empty list on one line, and no line break after
        // the last brace.
        QTest::newRow("smallest") << QList<QByteArray>{} << QString() << true
                                  << QByteArray("{\n  \"mods\": [],\n  \"fnv_path\": null\n}");
        QTest::newRow("one record")
            << QList<QByteArray>{R"({"name":"A.zip","file":"/m/A.zip","date":"2026-01-02 03:04"})"}
            << QStringLiteral("/games/FNV") << false
            << QByteArray("{\n  \"mods\": [\n    {\n      \"name\": \"A.zip\",\n      \"file\": \"/m/A.zip\",\n"
                          "      \"date\": \"2026-01-02 03:04\"\n    }\n  ],\n  \"fnv_path\": \"/games/FNV\"\n}");
        // Members that the program has no use for must survive, in the place where they stood, so
        // the record cannot be rebuilt from name, file and date alone. Inside the extra member,
        // the empty object stays on one line.
        QTest::newRow("extra members kept in their order")
            << QList<QByteArray>{R"({"date":"d","extra":{"k":[1,{}]},"name":"n","file":"f"})"}
            << QString() << true
            << QByteArray("{\n  \"mods\": [\n    {\n      \"date\": \"d\",\n      \"extra\": {\n        \"k\": [\n"
                          "          1,\n          {}\n        ]\n      },\n      \"name\": \"n\",\n"
                          "      \"file\": \"f\"\n    }\n  ],\n  \"fnv_path\": null\n}");
        QTest::newRow("non-ASCII and control characters escaped")
            << QList<QByteArray>{"{\"name\":\"caf\xc3\xa9 \xf0\x9f\x98\x80\",\"date\":\"\\u0001\\t\\\"\\\\/\"}"}
            << QStringLiteral("/j\u00e9") << false
            << QByteArray("{\n  \"mods\": [\n    {\n      \"name\": \"caf\\u00e9 \\ud83d\\ude00\",\n"
                          "      \"date\": \"\\u0001\\t\\\"\\\\/\"\n    }\n  ],\n  \"fnv_path\": \"/j\\u00e9\"\n}");
    }

    void written_layout()
    {
        QFETCH(QList<QByteArray>, records);
        QFETCH(QString, fnv_path);
        QFETCH(bool, path_is_null);
        QFETCH(QByteArray, expected);

        std::vector<ModRecord> mods;
        for (const QByteArray &json : records)
            mods.push_back(record(json.constData()));
        // A std::optional keeps "no path" apart from a path that is an empty text.
        const std::optional<QString> path = path_is_null ? std::nullopt : std::optional(fnv_path);
        QCOMPARE(settings_to_bytes(mods, path), expected);

        // What was written reads back to the same bytes.
        const auto reread = settings_from_bytes(expected);
        QVERIFY2(reread.ok(), qPrintable(reread.error()));
        QCOMPARE(settings_to_bytes(reread->mods, reread->fnv_path), expected);
    }

    // Members are written in the order name, file, date. The date is cut to the minute and not
    // rounded: 05:06:59 gives 05:06.
    void new_record_members_in_order()
    {
        const auto made = ModRecord::make(QStringLiteral("N"), QStringLiteral("F"), QStringLiteral("D"));
        QCOMPARE(QByteArray::fromStdString(made.json().dump()),
                 QByteArray(R"({"name":"N","file":"F","date":"D"})"));
        QCOMPARE(list_line(made), QStringLiteral("N (installed: D)"));
        QCOMPARE(installation_date(QDateTime(QDate(2026, 3, 4), QTime(5, 6, 59))),
                 QStringLiteral("2026-03-04 05:06"));
    }

    // Extra members are kept inside records but not at the top level. The rewrite also puts mods
    // before fnv_path, whatever the order was when read.
    void extra_top_level_member_dropped()
    {
        const auto loaded = settings_from_bytes(R"({"x": 1, "fnv_path": "/g", "mods": []})");
        QVERIFY(loaded.ok());
        QCOMPARE(settings_to_bytes(loaded->mods, loaded->fnv_path),
                 QByteArray("{\n  \"mods\": [],\n  \"fnv_path\": \"/g\"\n}"));
    }

    // An object without members is a usable file, unlike one of zero bytes, which unusable_files
    // covers.
    void missing_members_read_as_empty()
    {
        const auto loaded = settings_from_bytes("{}");
        QVERIFY(loaded.ok());
        QVERIFY(loaded->mods.empty());
        QVERIFY(!loaded->fnv_path);
    }

    void unusable_files_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("not JSON") << QByteArray("{\"mods\": [");
        QTest::newRow("empty file") << QByteArray();
        QTest::newRow("top level an array") << QByteArray("[]");
        QTest::newRow("mods not an array") << QByteArray(R"({"mods": {}})");
        QTest::newRow("record without date") << QByteArray(R"({"mods": [{"name": "a"}]})");
        QTest::newRow("record not an object") << QByteArray(R"({"mods": ["a"]})");
        QTest::newRow("fnv_path a number") << QByteArray(R"({"fnv_path": 5})");
        QTest::newRow("invalid UTF-8") << QByteArray("{\"fnv_path\": \"\xff\"}");
        // The brackets are balanced and the record has its name and date, so the depth is the one
        // thing that can be refused. A reader that called itself for each level could run out of
        // stack here.
        QTest::newRow("nested 100,000 deep")
            << QByteArray(R"({"mods": [{"name": "a", "date": "d", "x": )") + QByteArray(100'000, '[')
                   + QByteArray(100'000, ']') + "}]}";
    }

    // A file that cannot be used is not lost: the load fails with an error naming the path, leaves
    // the file as it was and puts a copy beside it with .bad added to the name. The byte
    // comparison covers the copy as well.
    void unusable_files()
    {
        QFETCH(QByteArray, bytes);
        const QString path = fresh_home() + QStringLiteral("/.config/ozmarel.json");
        QVERIFY(write_file(path, bytes));

        const auto loaded = load_settings(path);
        QVERIFY(!loaded.ok());
        QVERIFY2(loaded.error().contains(path), qPrintable(loaded.error()));
        QCOMPARE(read_file(path), bytes);
        QCOMPARE(read_file(path + QStringLiteral(".bad")), bytes);
    }

    void brackets_inside_strings_do_not_nest()
    {
        // The middle part is an escaped quote. If it were taken for the end of the text, the 1000
        // braces after it would count as nesting. The escape reads as one character, so the name
        // has 1000 + 1 + 1000 = 2001.
        const QByteArray name = QByteArray(1000, '[') + "\\\"" + QByteArray(1000, '{');
        const auto loaded = settings_from_bytes(R"({"mods": [{"name": ")" + name + R"(", "date": "d"}]})");
        QVERIFY2(loaded.ok(), qPrintable(loaded.error()));
        QCOMPARE(loaded->mods.at(0).name().size(), 2001);
    }

    // A file that does not exist is no failure, since a first start has none yet.
    void nothing_there_loads_empty()
    {
        const auto loaded = load_settings(fresh_home() + QStringLiteral("/.config/ozmarel.json"));
        QVERIFY(loaded.ok());
        QVERIFY(loaded->mods.empty());
    }

    // The window starts reading on a thread of its own before Qt is up; what
    // it then holds is what a plain load gives.
    void a_profile_read_ahead_loads_the_same()
    {
        const QString path = fresh_home() + QStringLiteral("/.config/ozmarel.json");
        const std::vector<ModRecord> mods{ModRecord::make("A.zip", "/m/A.zip", "2026-01-01 10:00"),
                                          ModRecord::make("B.7z", "/m/B.7z", "2026-01-02 11:00")};
        // Saved before either profile is made, because reading_ahead may begin on the file at
        // once.
        QVERIFY(save_settings(path, mods, QStringLiteral("/g/FNV")));
        Profile ahead = Profile::reading_ahead(path);
        Profile plain(path);

        QVERIFY(ahead.load());
        QVERIFY(plain.load());

        QCOMPARE(ahead.game_folder, plain.game_folder);
        // Settles the size first, so that the indexing below stays within ahead.mods.
        QCOMPARE(ahead.mods.size(), std::size_t(2));
        for (std::size_t i = 0; i < mods.size(); ++i)
            QCOMPARE(ahead.mods[i].name(), plain.mods[i].name());
    }

    void first_save_creates_config_folder()
    {
        const QString home = fresh_home();
        // Makes sure the folder is really absent, since otherwise the save would have nothing to
        // create.
        QVERIFY(!QFileInfo::exists(home + QStringLiteral("/.config")));
        QVERIFY(save_settings(config_file_path(), {}, std::nullopt).ok());
        QCOMPARE(config_file_path(), home + QStringLiteral("/.config/ozmarel.json"));
        // Compares the whole home, so a temporary file left behind by the save would fail the test
        // too.
        QCOMPARE(folder_tree(home),
                 (FolderTree{{QStringLiteral(".config/"), {}},
                             {QStringLiteral(".config/ozmarel.json"),
                              QByteArray("{\n  \"mods\": [],\n  \"fnv_path\": null\n}")}}));
    }

    void failed_save_keeps_previous_file()
    {
        // A small file is saved first; then a much larger save is made to fail, and the small file
        // must still be there byte for byte.
        const QString path = fresh_home() + QStringLiteral("/.config/ozmarel.json");
        QVERIFY(save_settings(path, {}, QStringLiteral("/old")).ok());
        const QByteArray before = read_file(path);

        // A file-size limit makes the write fail part-way, even for root.
        std::vector<ModRecord> many(200, ModRecord::make(QStringLiteral("n"), QStringLiteral("f"),
                                                        QStringLiteral("d")));
        const auto saved = [&] {
            // The saved file has 38 bytes, which puts the limit at 138. A record like these takes
            // 69 bytes in the file, so 200 of them need about 13,800 and cannot fit. The lambda
            // ends the limit as soon as the save returns, so that later writes of the test, its
            // log included, are not held to it.
            FileSizeLimit limit(before.size() + 100);
            return save_settings(path, many, QStringLiteral("/new"));
        }();
        QVERIFY(!saved.ok());
        QVERIFY2(saved.error().contains(path), qPrintable(saved.error()));
        QCOMPARE(read_file(path), before);
        // No partly written file may stay beside the settings.
        QCOMPARE(QDir(QFileInfo(path).absolutePath()).entryList(QDir::Files), QStringList{"ozmarel.json"});
    }

    // The settings file is read with a builder of our own and most records are
    // kept in a compact form; what comes back must be what the library parses,
    // member order, repeats and every byte of every text included.
    void read_as_the_library_parses_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        // A key that comes twice leaves open which value counts and where it stands. The row does
        // not spell out the answer; it takes the library's.
        QTest::newRow("repeated record member")
            << QByteArray(R"({"mods": [{"name": "a", "date": "d", "name": "b", "x": [1, 2.5, -3, true, null]}]})");
        // Here the whole list comes twice, with another member in between and records of different
        // shape.
        QTest::newRow("repeated mods") << QByteArray(R"({"mods": [{"name": "a", "date": "d"}], "fnv_path": null,)"
                                                     R"( "mods": [{"date": "e", "name": "f", "n": {"o": {}, "p": []}}]})");
        QTest::newRow("deeply nested extra")
            << QByteArray(R"({"mods": [{"k": [[{"a": [{}]}], {"b": {"c": "\u00e9"}}], "name": "n", "date": "d"}]})");
        QTest::newRow("usual members, non-ASCII texts")
            << QByteArray(R"({"mods": [{"name": "caf\u00e9 \ud83d\ude00", "file": "/m/\u00e9", "date": "d\u0000"}]})");
        // Decoders often swallow a byte order mark at the start of a text; here it is part of the
        // name and must be kept.
        QTest::newRow("byte order mark leading a name")
            << QByteArray(R"({"mods": [{"name": "\ufeffa", "file": "f", "date": "\ufeffd"}]})");
        // Two records with the same members in different orders, so that a fixed order on output
        // would fail for one of them.
        QTest::newRow("usual members in another order")
            << QByteArray(R"({"mods": [{"file": "f", "name": "n", "date": "d"}, {"name": "n", "date": "d", "file": "f"}]})");
        QTest::newRow("file not text") << QByteArray(R"({"mods": [{"name": "n", "file": null, "date": "d"}]})");
    }

    void read_as_the_library_parses()
    {
        QFETCH(QByteArray, bytes);
        const auto loaded = settings_from_bytes(bytes);
        QVERIFY2(loaded.ok(), qPrintable(loaded.error()));
        const auto parsed = nlohmann::ordered_json::parse(bytes.constData(), bytes.constData() + bytes.size());
        const auto &records = parsed["mods"];
        QCOMPARE(loaded->mods.size(), records.size());
        for (std::size_t i = 0; i < records.size(); ++i) {
            // Dumped text is compared because it also shows the order of members, which has to
            // agree with the library's.
            QCOMPARE(QByteArray::fromStdString(loaded->mods[i].json().dump()),
                     QByteArray::fromStdString(records[i].dump()));
            // name() is checked on its own, as it gives the text separately from json().
            QCOMPARE(loaded->mods[i].name(), QString::fromStdString(records[i]["name"].get<std::string>()));
        }
    }

    // A file is read a piece at a time: what comes back, or why not, must not
    // depend on where the pieces end.
    void a_file_reads_as_its_text_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        // Builds the text up to the end of the mods list and leaves the outer object open, so that
        // each row can add its own ending. File names from 0 to 96 characters long vary the length
        // of the records, which spreads the piece boundaries over different places in them.
        QByteArray list = "{\"mods\": [";
        for (int i = 0; i < 3000; ++i)
            list += "{\"name\": \"caf\\u00e9 " + QByteArray::number(i) + "\", \"file\": \"/m/" + QByteArray(i % 97, 'x')
                  + "\", \"date\": \"2026-12-16 10:00\"}, ";
        list += "{\"name\": \"last\", \"date\": \"d\", \"x\": [1, {\"y\": null}]}]";
        QTest::newRow("many pieces") << list + ", \"fnv_path\": \"/g\"}";
        // The fault comes near the very end, so a position in the message is right just when it
        // counts from the start of the file and not from the start of a piece.
        QTest::newRow("syntax error in a later piece") << list + ", \"fnv_path\": tru}";
    }

    void a_file_reads_as_its_text()
    {
        QFETCH(QByteArray, bytes);
        // Guards the test's purpose: below 262,144 bytes the text might fit into too few pieces to
        // try the joins between them.
        QVERIFY(bytes.size() > 4 * 64 * 1024);
        const QString path = fresh_home() + QStringLiteral("/.config/ozmarel.json");
        QVERIFY(write_file(path, bytes));

        const auto from_file = load_settings(path);

        const auto from_text = settings_from_bytes(bytes);
        // Either both readings succeed or both fail. On failure the file's message may say more,
        // such as the path, but has to include the one for the text.
        QCOMPARE(from_file.ok(), from_text.ok());
        if (!from_text.ok()) {
            QVERIFY2(from_file.error().contains(from_text.error()), qPrintable(from_file.error()));
            return;
        }
        QCOMPARE(from_file->fnv_path, from_text->fnv_path);
        QCOMPARE(from_file->mods.size(), from_text->mods.size());
        for (std::size_t i = 0; i < from_text->mods.size(); ++i)
            QCOMPARE(QByteArray::fromStdString(from_file->mods[i].json().dump()),
                     QByteArray::fromStdString(from_text->mods[i].json().dump()));
    }

    void syntax_errors_described_as_the_library_describes_them()
    {
        // The fault is in "x", a member that would be dropped anyway; it still has to be valid
        // JSON.
        const QByteArray bytes = "{\"mods\": [{\"name\": \"a\", \"date\": \"d\"}], \"x\": tru}";
        const auto loaded = settings_from_bytes(bytes);
        QVERIFY(!loaded.ok());
        try {
            // Parsing the same bytes must throw, and the exception's text is then the one expected
            // in the message. If it does not throw, the test fails instead of passing without a
            // comparison.
            const auto parsed = nlohmann::ordered_json::parse(bytes.constData(), bytes.constData() + bytes.size());
            Q_UNUSED(parsed)
            QFAIL("the library accepted the text");
        } catch (const nlohmann::ordered_json::exception &error) {
            QCOMPARE(loaded.error(), QStringLiteral("it is not valid JSON (%1)").arg(QString::fromUtf8(error.what())));
        }
    }

    void invalid_utf8_in_a_record_does_not_break_the_save()
    {
        // The object is built in code because parsing would already refuse the byte 0xff, as a row
        // of unusable_files shows.
        nlohmann::ordered_json object = {{"name", "a\xff"}, {"date", "d"}};
        const auto broken = ModRecord::from_json(object);
        QVERIFY(broken);
        // By default the library's dump() throws on invalid UTF-8, which would stop the whole list
        // from being saved over one bad name. The byte is expected as U+FFFD, the replacement
        // character, with the "a" before it kept.
        const QByteArray bytes = settings_to_bytes({*broken}, std::nullopt);
        QVERIFY(bytes.contains("\"name\": \"a\\ufffd\""));
    }
};

OZMAREL_TEST_MAIN(SettingsFileTest)

} // namespace tst_settings_file

#include "tst_settings_file.moc"
