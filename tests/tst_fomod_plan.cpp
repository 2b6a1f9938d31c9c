/*
 * Checks how a FOMOD installer's XML becomes the list of files to write. A case builds its XML
 * from string helpers, puts it in a fake archive beside the named entries, and has it planned
 * under the conditions a Game describes. The JSON that comes back is parsed and flattened to
 * "source > destination" lines, whose order matters because a later line overwrites an earlier one
 * with the same destination. Refusals are compared by their full message. The later tests go past
 * the JSON to the source check, the choices remembered on disk, and conditions read from real
 * folders and a plugins.txt.
 */
#include "install/fomod/fomod_choices.h"
#include "install/fomod/fomod_game_state.h"
#include "install/fomod/fomod_json.h"
#include "support/fake_fomod_archive.h"
#include "support/folder_tree.h"
#include "support/test_main.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace tst_fomod_plan {

using namespace ozmarel;
using namespace ozmarel::fomod;
using namespace fomod_xml;

// Used by the cases whose mod root is the archive's top; mod_root_in_a_subfolder writes its own
// path, one folder down and in other case.
const QString kConfigEntry = QStringLiteral("fomod/ModuleConfig.xml");

// The state of the game that a case's conditions can see. A file in neither list is Missing, so a
// default Game has no other mods and no script extender loader.
struct Game {
    QStringList active;
    QStringList inactive;
    bool loader = false;

    ConditionContext context() const
    {
        ConditionContext context;
        // The lists are copied into the lambda, so the context holds no reference to this Game and
        // can outlive it.
        context.file_state = [active = active, inactive = inactive](const QString &file) {
            // The active list is asked first, so a name in both lists counts as Active. Case is
            // ignored, as in "base.esm" for "Base.esm".
            if (active.contains(file, Qt::CaseInsensitive))
                return FileState::Active;
            return inactive.contains(file, Qt::CaseInsensitive) ? FileState::Inactive : FileState::Missing;
        };
        context.script_extender_loader = loader;
        return context;
    }
};

// The XML goes in first and the files follow by name alone, without contents of their own. Tests
// that need many entries pass an empty list and add them to the returned archive.
FakeFomodArchive archive_with(const QString &body, const QStringList &files)
{
    FakeFomodArchive archive;
    archive.add(kConfigEntry, module_config(body));
    for (const QString &file : files)
        archive.add(file);
    return archive;
}

// What the headless tool prints, for the document with the archive's files.
Result<QJsonObject> plan_object(FakeFomodArchive &archive, const Game &game, const QString &choices = {})
{
    // An empty text stands for no choices at all, which leaves each group to its defaults. The
    // text "[]" is not empty and would be handed on as a given list.
    const auto json = fomod_plan_json(archive.entries(), archive.reader(), game.context(),
                                      choices.isEmpty() ? std::nullopt : std::optional<QByteArray>(choices.toUtf8()));
    if (!json)
        return Failure{json.error()};
    // Parsing the output again proves that it is JSON. The prefix "not JSON: " keeps such a fault
    // apart from a refusal by the planner, which is passed on unchanged above.
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json.value(), &error);
    if (error.error != QJsonParseError::NoError)
        return Failure{QStringLiteral("not JSON: ") + error.errorString()};
    return document.object();
}

// The planned files as "source > destination", in order.
QStringList file_lines(const QJsonObject &plan)
{
    QStringList lines;
    // Reading a missing key gives an empty list or an empty text, not a crash, so a plan of the
    // wrong shape shows up as missing or odd lines in the comparison.
    for (const QJsonValue file : plan.value(QLatin1String("files")).toArray()) {
        lines << file[QLatin1String("source")].toString() + QStringLiteral(" > ")
                     + file[QLatin1String("destination")].toString();
    }
    return lines;
}

QString required(const QString &files)
{
    return QStringLiteral("<requiredInstallFiles>") + files + QStringLiteral("</requiredInstallFiles>");
}

// The dependencies must come wrapped in their own element, as dependencies() makes them; only the
// files are wrapped here.
QString conditional(const QString &dependencies, const QString &files)
{
    return QStringLiteral("<pattern>") + dependencies + QStringLiteral("<files>") + files
           + QStringLiteral("</files></pattern>");
}

QString conditionals(const QString &patterns)
{
    return QStringLiteral("<conditionalFileInstalls><patterns>") + patterns
           + QStringLiteral("</patterns></conditionalFileInstalls>");
}

// Passing "" writes operator="" into the element, which the cases use to check that an empty
// operator is accepted. The tests are appended after arg() has run, so a percent sign in them is
// not taken for a placeholder. Calls can be nested, since the result is itself a valid test.
QString dependencies(const QString &tests, const QString &operator_name = QStringLiteral("And"))
{
    return QStringLiteral("<dependencies operator=\"%1\">").arg(operator_name) + tests + QStringLiteral("</dependencies>");
}

// Both values go in through one arg() call, which fills the two places in a single pass; a "%2"
// inside a file name would stay as it is.
QString file_is(const QString &file, const QString &state)
{
    return QStringLiteral("<fileDependency file=\"%1\" state=\"%2\"/>").arg(file, state);
}

QString flag_is(const QString &flag, const QString &value)
{
    return QStringLiteral("<flagDependency flag=\"%1\" value=\"%2\"/>").arg(flag, value);
}

// One step whose group installs every plugin in it.
QString all_step(const QString &name, const QString &plugins)
{
    // SelectAll takes its plugins without being asked, so the files and flags of such a step count
    // in a case that gives no choices. The group's name is derived: step "A" holds the group "A
    // group".
    return step(name, group(name + QStringLiteral(" group"), QStringLiteral("SelectAll"), plugins));
}

class FomodPlanTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test pairs a slot with the one of the same name ending in "_data" and runs it once for
    // each row added there; a slot without such a partner runs once.
    void plans_data();
    void plans();
    void refusals_data();
    void refusals();
    void every_source_checked_before_any_choice_data();
    void every_source_checked_before_any_choice();
    void plan_json_lists_visible_steps_with_their_choices();
    void mod_root_in_a_subfolder();
    void folder_of_100000_files();
    void plan_of_100000_file_elements();
    void plan_beyond_the_limit_is_refused();
    void choices_round_trip_through_json();
    void remembered_choices_live_in_the_data_folder();
    void remembered_choices_of_another_version_are_passed_over();
    void conditions_see_the_game_folder();
};

void FomodPlanTest::plans_data()
{
    QTest::addColumn<QString>("body");
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QStringList>("active");
    QTest::addColumn<QStringList>("inactive");
    QTest::addColumn<bool>("loader");
    QTest::addColumn<QString>("choices");
    QTest::addColumn<QStringList>("expected");
    // Puts a row's values in the order of the seven columns above, which differs from the order of
    // the parameters: expected comes early here so that most rows can leave out choices and game.
    // Files, active and inactive have the same type, so swapping them in the stream would go
    // unnoticed by Qt Test.
    const auto row = [](const char *name, const QString &body, const QStringList &files, const QStringList &expected,
                        const QString &choices = {}, const Game &game = {}) {
        QTest::newRow(name) << body << files << game.active << game.inactive << game.loader << choices << expected;
    };

    // An omitted destination keeps the source's own path, so the folder's files stay below
    // textures. unrelated.txt is named by no element and gets no line.
    row("required files, a folder copied recursively",
        required(file("core.esp") + folder("textures")),
        {"core.esp", "textures/a.dds", "textures/sub/b.dds", "unrelated.txt"},
        {"core.esp > core.esp", "textures/a.dds > textures/a.dds", "textures/sub/b.dds > textures/sub/b.dds"});

    // For a file, an empty destination means its bare name in the Data root (b/b.esp becomes
    // b.esp), and a trailing backslash marks a folder that keeps the name (Dir/c.esp). For a
    // folder, an empty one or "." drops the folder's own name, while an omitted one keeps it.
    // "Data Files\x" is an ordinary path: its first part is not stripped.
    row("destinations: given, omitted, empty, a folder, the Data root",
        required(file("a.esp", "destination=\"Sub\\renamed.esp\"") + file("b\\b.esp", "destination=\"\"")
                 + file("in\\c.esp", "destination=\"Dir\\\"") + folder("loose", "destination=\"\"")
                 + folder("dotted", "destination=\".\"") + folder("moved", "destination=\"Data Files\\x\"")
                 + folder("kept")),
        {"a.esp", "b/b.esp", "in/c.esp", "loose/l.txt", "dotted/d.txt", "moved/m.txt", "kept/k.txt"},
        {"a.esp > Sub/renamed.esp", "b/b.esp > b.esp", "in/c.esp > Dir/c.esp", "loose/l.txt > l.txt",
         "dotted/d.txt > d.txt", "moved/m.txt > Data Files/x/m.txt", "kept/k.txt > kept/k.txt"});

    // The source is printed as the archive spells it, even with its backslash in Docs\readme.txt,
    // so that the entry can be found again. The destination takes the installer's spelling as far
    // as it goes and the archive's below that: meshes/armor from the XML, Helmet.nif from the
    // entry.
    row("backslashes and case differences match the archive's entries",
        required(file("PLUGINS\\Mod.ESP", "destination=\"Mod.esp\"") + folder("Meshes\\ARMOR", "destination=\"meshes\\armor\"")
                 + file("docs/README.txt", "destination=\"readme.txt\"")),
        {"plugins/mod.esp", "meshes/Armor/Helmet.nif", "Docs\\readme.txt"},
        {"plugins/mod.esp > Mod.esp", "meshes/Armor/Helmet.nif > meshes/armor/Helmet.nif",
         "Docs\\readme.txt > readme.txt"});

    // The three share one destination, so the last written stands: -1 comes first, the file
    // without a priority next, 2 last. The spaces around -1 are ignored.
    row("a higher priority is written later, whatever its place",
        required(file("high.esp", "destination=\"same.esp\" priority=\"2\"") + file("low.esp", "destination=\"same.esp\"")
                 + file("lowest.esp", "destination=\"same.esp\" priority=\" -1 \"")),
        {"high.esp", "low.esp", "lowest.esp"},
        {"lowest.esp > same.esp", "low.esp > same.esp", "high.esp > same.esp"});

    // Ascending shows Alpha before Zeta, yet the files are written in document order, z.esp and
    // then a.esp, so Alpha's file is the one left at out.esp.
    row("at equal priority the document's order stands, not the order shown",
        steps(step("Only", group("Both", "SelectAll",
                                 plugin("Zeta", "Optional", file("z.esp", "destination=\"out.esp\""))
                                     + plugin("Alpha", "Optional", file("a.esp", "destination=\"out.esp\"")),
                                 "Ascending"))),
        {"z.esp", "a.esp"}, {"z.esp > out.esp", "a.esp > out.esp"});

    // The conditional install reads the flag that plugin P sets, so the conditions can only be
    // judged once the steps have been gone through.
    row("required files, then the plugins', then the conditional installs",
        required(file("req.esp")) + steps(all_step("One", plugin("P", "Optional", file("p.esp"), flags({{"f", "1"}}))))
            + conditionals(conditional(dependencies(flag_is("f", "1")), file("cond.esp"))),
        {"req.esp", "p.esp", "cond.esp"}, {"req.esp > req.esp", "p.esp > p.esp", "cond.esp > cond.esp"});

    // With no choices given: G1 skips the unusable N and takes the first usable option, O2. G2 may
    // stay empty and does. G3 needs one and takes the first. G4 takes both. G5 takes the
    // Recommended and the Required option but neither the Optional nor the CouldBeUsable one. In
    // G6 the Recommended option wins over the one standing first.
    row("defaults of each group type",
        steps(step("Types",
                   group("G1", "SelectExactlyOne",
                         plugin("N", "NotUsable", file("g1n.esp")) + plugin("O2", "Optional", file("g1o2.esp"))
                             + plugin("O3", "Optional", file("g1o3.esp")))
                       + group("G2", "SelectAtMostOne",
                               plugin("O1", "Optional", file("g2o1.esp")) + plugin("O2", "Optional", file("g2o2.esp")))
                       + group("G3", "SelectAtLeastOne",
                               plugin("O1", "Optional", file("g3o1.esp")) + plugin("O2", "Optional", file("g3o2.esp")))
                       + group("G4", "SelectAll",
                               plugin("O1", "Optional", file("g4o1.esp")) + plugin("O2", "Optional", file("g4o2.esp")))
                       + group("G5", "SelectAny",
                               plugin("R", "Recommended", file("g5r.esp")) + plugin("O", "Optional", file("g5o.esp"))
                                   + plugin("Q", "Required", file("g5q.esp")) + plugin("C", "CouldBeUsable", file("g5c.esp")))
                       + group("G6", "SelectExactlyOne",
                               plugin("O", "Optional", file("g6o.esp")) + plugin("R", "Recommended", file("g6r.esp"))))),
        {"g1n.esp", "g1o2.esp", "g1o3.esp", "g2o1.esp", "g2o2.esp", "g3o1.esp", "g3o2.esp", "g4o1.esp", "g4o2.esp",
         "g5r.esp", "g5o.esp", "g5q.esp", "g5c.esp", "g6o.esp", "g6r.esp"},
        {"g1o2.esp > g1o2.esp", "g3o1.esp > g3o1.esp", "g4o1.esp > g4o1.esp", "g4o2.esp > g4o2.esp",
         "g5r.esp > g5r.esp", "g5q.esp > g5q.esp", "g6r.esp > g6r.esp"});

    // Here the shown order does count, since the default is the first option shown. The sort must
    // ignore case: by character code "Zed" (Z is 90) would come before "alpha" (a is 97) and
    // zed.esp would be installed.
    row("plugin order Ascending decides which is first",
        steps(step("S", group("G", "SelectExactlyOne",
                              plugin("Zed", "Optional", file("zed.esp")) + plugin("alpha", "Optional", file("alpha.esp")),
                              "Ascending"))),
        {"zed.esp", "alpha.esp"}, {"alpha.esp > alpha.esp"});

    // The first type is the one that holds when no pattern matches; a matching pattern replaces
    // it. In SelectAny an Optional plugin stays off, so the three Needs plugins are installed only
    // because their pattern raised them to Recommended. Blocked goes the other way, from
    // Recommended to NotUsable. For Fallback the first pattern fails, as e.esp is not active, and
    // the second one makes it Required; c.esp, d.esp and e.esp are in neither list of the game.
    const QString dependent_group = group(
        "Patches", "SelectAny",
        dependent_plugin("NeedsActive", "Optional", pattern(dependencies(file_is("a.esp", "Active")), "Recommended"),
                         file("active.esp"))
            + dependent_plugin("NeedsInactive", "Optional",
                               pattern(dependencies(file_is("b.esp", "Inactive")), "Recommended"), file("inactive.esp"))
            + dependent_plugin("NeedsMissing", "Optional",
                               pattern(dependencies(file_is("c.esp", "Missing")), "Recommended"), file("missing.esp"))
            + dependent_plugin("Blocked", "Recommended",
                               pattern(dependencies(file_is("d.esp", "Missing")), "NotUsable"), file("blocked.esp"))
            + dependent_plugin("Fallback", "Recommended",
                               pattern(dependencies(file_is("e.esp", "Active")), "NotUsable")
                                   + pattern(dependencies(file_is("e.esp", "Missing")), "Required"),
                               file("fallback.esp")));
    row("types that depend on other mods' files",
        steps(step("S", dependent_group)),
        {"active.esp", "inactive.esp", "missing.esp", "blocked.esp", "fallback.esp"},
        {"active.esp > active.esp", "inactive.esp > inactive.esp", "missing.esp > missing.esp",
         "fallback.esp > fallback.esp"},
        {}, Game{{"a.esp"}, {"b.esp"}, false});

    // Both options install base.esp, so the flag "extras" is all that differs between them, and
    // extras.esp in the plan tells whether step Two was shown.
    const QString flagged_steps = steps(
        step("One", group("Choose", "SelectExactlyOne",
                          plugin("With extras", "Optional", file("base.esp"), flags({{"extras", "yes"}}))
                              + plugin("Plain", "Optional", file("base.esp"), flags({{"extras", "no"}}))))
        + step("Two", group("Extras", "SelectAll", plugin("E", "Optional", file("extras.esp"))),
               dependencies(flag_is("extras", "yes"))));
    // Without choices the first option, "With extras", is taken and sets extras to "yes", which
    // shows step Two.
    row("a step shows when an earlier choice set its flag", flagged_steps, {"base.esp", "extras.esp"},
        {"base.esp > base.esp", "extras.esp > extras.esp"});
    // Choosing Plain sets the flag to "no", so step Two is hidden, and the SelectAll group in it
    // installs nothing.
    row("a step stays hidden when an earlier choice did not", flagged_steps, {"base.esp", "extras.esp"},
        {"base.esp > base.esp"}, R"([{"step": "One", "group": "Choose", "plugins": ["Plain"]}])");

    // The tests stand directly inside <visible>. Flag a is "1", so asking for "2" fails, while
    // x.esp is Inactive as asked. With no operator both must hold, so "Either" is hidden; with
    // operator="Or" on <visible> itself one is enough, so or.esp is installed.
    row("a step's condition written without <dependencies>",
        steps(step("One", group("Choose", "SelectAll", plugin("P", "Optional", {}, flags({{"a", "1"}}))))
              + step("Either", group("G", "SelectAll", plugin("E", "Optional", file("either.esp"))),
                     flag_is("a", "2") + file_is("x.esp", "Inactive"), "Explicit")
              + QStringLiteral("<installStep name=\"Or\"><visible operator=\"Or\">") + flag_is("a", "2")
              + file_is("x.esp", "Inactive") + QStringLiteral("</visible><optionalFileGroups>")
              + group("G", "SelectAll", plugin("O", "Optional", file("or.esp")))
              + QStringLiteral("</optionalFileGroups></installStep>")),
        {"either.esp", "or.esp"}, {"or.esp > or.esp"}, {}, Game{{}, {"x.esp"}, false});

    // c1 has an empty operator and two tests that hold. For c2, zzz.esp is not active, but the
    // nested And holds: f is "1" and b.esp is missing. For c3 both sides of the Or fail. For c4 a
    // flag that was never set equals the empty text, so its file is installed.
    row("conditional installs: nested And and Or, an empty operator, an unset flag",
        steps(all_step("Flags", plugin("F", "Optional", {}, flags({{"f", "1"}}))))
            + conditionals(
                conditional(dependencies(flag_is("f", "1") + file_is("a.esp", "Active"), ""), file("c1.esp"))
                + conditional(dependencies(file_is("zzz.esp", "Active")
                                               + dependencies(flag_is("f", "1") + file_is("b.esp", "Missing")),
                                           "Or"),
                              file("c2.esp"))
                + conditional(dependencies(file_is("zzz.esp", "Active") + flag_is("f", "2"), "Or"), file("c3.esp"))
                + conditional(dependencies(flag_is("unset", "")), file("c4.esp"))),
        {"c1.esp", "c2.esp", "c3.esp", "c4.esp"},
        {"c1.esp > c1.esp", "c2.esp > c2.esp", "c4.esp > c4.esp"}, {}, Game{{"a.esp"}, {}, false});

    // Neither plugin is selected. alwaysInstall writes the file even for the unusable one, and " 1
    // " with its spaces counts as true. installIfUsable writes usable.esp because Off could be
    // chosen, but not usable2.esp, as Broken is NotUsable. never.esp has neither mark.
    row("alwaysInstall and installIfUsable of plugins not selected",
        steps(step("S", group("G", "SelectAny",
                              plugin("Off", "Optional",
                                     file("always.esp", "alwaysInstall=\"true\"")
                                         + file("usable.esp", "installIfUsable=\"true\"") + file("never.esp"))
                                  + plugin("Broken", "NotUsable",
                                           file("usable2.esp", "installIfUsable=\"true\"")
                                               + file("always2.esp", "alwaysInstall=\" 1 \""))))),
        {"always.esp", "usable.esp", "never.esp", "usable2.esp", "always2.esp"},
        {"always.esp > always.esp", "usable.esp > usable.esp", "always2.esp > always2.esp"});

    // The nvse test follows only the loader flag of the Game, with no comparison against "5.1".
    // The game and fomm versions count as met whether or not the loader is there, so versions.esp
    // is in both rows' plans.
    const QString extender = conditionals(
        conditional(dependencies("<nvseDependency version=\"5.1\"/>"), file("nvse.esp"))
        + conditional(dependencies("<gameDependency version=\"1.4.0.525\"/><fommDependency version=\"0.14\"/>"),
                      file("versions.esp")));
    row("the script extender's loader present; versions taken as met", extender, {"nvse.esp", "versions.esp"},
        {"nvse.esp > nvse.esp", "versions.esp > versions.esp"}, {}, Game{{}, {}, true});
    row("the script extender's loader absent", extender, {"nvse.esp", "versions.esp"},
        {"versions.esp > versions.esp"});

    // Both steps write the same flag, so the one gone through last leaves its value, and the
    // conditional file tells in which order the steps ran. Ascending runs A and then B, leaving
    // "B" and installing b.esp; Descending runs B and then A and installs a.esp.
    const QString ordered_steps =
        all_step("A", plugin("PA", "Optional", {}, flags({{"last", "A"}})))
        + all_step("B", plugin("PB", "Optional", {}, flags({{"last", "B"}})));
    const QString last_step_wins = conditionals(conditional(dependencies(flag_is("last", "A")), file("a.esp"))
                                                + conditional(dependencies(flag_is("last", "B")), file("b.esp")));
    row("steps in Ascending order", steps(ordered_steps, "Ascending") + last_step_wins, {"a.esp", "b.esp"},
        {"b.esp > b.esp"});
    row("steps in Descending order", steps(ordered_steps, "Descending") + last_step_wins, {"a.esp", "b.esp"},
        {"a.esp > a.esp"});

    // Element names, attribute names and the fixed words are matched without regard to case, and
    // spaces around the words are dropped. The pattern makes P Required since a.esp is active, and
    // as the group takes exactly one, q.esp stays out.
    row("stray spaces, other cases and an empty operator",
        QStringLiteral("<REQUIREDINSTALLFILES><File Source=\"base.esp\" AlwaysInstall=\"True\"/></REQUIREDINSTALLFILES>")
            + steps(step("S", group("G", " SelectExactlyOne ",
                                    dependent_plugin("P", " optional ",
                                                     pattern(dependencies(file_is("a.esp", " active "), ""), " required "),
                                                     file("p.esp"))
                                        + plugin("Q", "Optional", file("q.esp")))),
                    " Explicit "),
        {"base.esp", "p.esp", "q.esp"}, {"base.esp > base.esp", "p.esp > p.esp"}, {}, Game{{"a.esp"}, {}, false});

    row("module dependencies that hold",
        QStringLiteral("<moduleDependencies operator=\"And\">") + file_is("Base.esm", "Active")
            + QStringLiteral("</moduleDependencies>") + required(file("x.esp")),
        {"x.esp"}, {"x.esp > x.esp"}, {}, Game{{"Base.esm"}, {}, false});

    // A choice settles the whole group it names: the Recommended R is not added to the chosen O.
    // The group "Keep" is not named, so its default K still counts.
    row("choices replace a group's defaults, others keep theirs",
        steps(step("S", group("Pick", "SelectAny",
                              plugin("R", "Recommended", file("r.esp")) + plugin("O", "Optional", file("o.esp")))
                            + group("Keep", "SelectAny", plugin("K", "Recommended", file("k.esp"))))),
        {"r.esp", "o.esp", "k.esp"}, {"o.esp > o.esp", "k.esp > k.esp"},
        R"([{"step": "S", "group": "Pick", "plugins": ["O"]}])");
}

void FomodPlanTest::plans()
{
    QFETCH(QString, body);
    QFETCH(QStringList, files);
    QFETCH(QStringList, active);
    QFETCH(QStringList, inactive);
    QFETCH(bool, loader);
    QFETCH(QString, choices);
    QFETCH(QStringList, expected);
    FakeFomodArchive archive = archive_with(body, files);
    const auto plan = plan_object(archive, Game{active, inactive, loader}, choices);
    // QVERIFY2 leaves the test on failure, so value() below is reached only with a plan, and the
    // planner's message is shown in the log.
    QVERIFY2(plan.ok(), qPrintable(plan.error()));
    // The lists must match in order as well as content, since the order decides which file stands
    // at a shared destination.
    QCOMPARE(file_lines(plan.value()), expected);
}

void FomodPlanTest::refusals_data()
{
    QTest::addColumn<QString>("body");
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QString>("choices");
    QTest::addColumn<QString>("expected");
    // The defaults of this installer break no rule: A, C and nothing from "Any". A refusal in the
    // rows using it therefore comes from the choices given.
    const QString choose = steps(
        step("S", group("One", "SelectExactlyOne",
                        plugin("A", "Optional", file("a.esp")) + plugin("B", "Optional", file("b.esp")))
                      + group("Some", "SelectAtLeastOne", plugin("C", "Optional", file("c.esp")))
                      + group("Any", "SelectAny", plugin("Broken", "NotUsable", file("n.esp")))));
    const QStringList choose_files = {"a.esp", "b.esp", "c.esp", "n.esp"};

    // No operator is written, so both requirements have to hold. The refusal names both that fail,
    // joined by a semicolon, and does not stop at the first.
    QTest::newRow("module dependencies not met")
        << QStringLiteral("<moduleDependencies>") + file_is("Base.esm", "Active") + QStringLiteral("<nvseDependency/>")
               + QStringLiteral("</moduleDependencies>")
        << QStringList() << QString()
        << "The mod's requirements are not met: it needs Base.esm active; the script extender (nvse_loader.exe in the game folder)";
    // The message quotes a name just as the installer wrote it, backslashes included, as the rows
    // below show.
    QTest::newRow("a file the archive does not hold")
        << required(file("gone.esp")) << QStringList() << QString()
        << "The installer names the file \"gone.esp\", which the archive does not hold";
    // Gone.txt shares its first letters with the folder but does not lie in it, so it must not
    // count as the folder's content.
    QTest::newRow("a folder the archive does not hold")
        << required(folder("Gone\\Away")) << QStringList{"Gone.txt"} << QString()
        << "The installer names the folder \"Gone\\Away\", which the archive does not hold";
    QTest::newRow("a destination above Data")
        << required(file("a.esp", "destination=\"../../x\"")) << QStringList{"a.esp"} << QString()
        << "The installer's destination \"../../x\" would leave the Data folder";
    // Counted part by part, the path goes down to sub, back to Data, and then one above it.
    // Entering a folder first must not hide that. The folder has a file in the archive, so only
    // the destination can be the reason.
    QTest::newRow("a folder's destination above Data")
        << required(folder("f", "destination=\"sub\\..\\..\\x\"")) << QStringList{"f/a.esp"} << QString()
        << "The installer's destination \"sub\\..\\..\\x\" would leave the Data folder";
    QTest::newRow("an absolute destination")
        << required(file("a.esp", "destination=\"/etc/x\"")) << QStringList{"a.esp"} << QString()
        << "The installer names the absolute destination \"/etc/x\"; it may only write inside the Data folder";
    // On Linux a name such as C:\Games\x.esp would pass for a relative one, so a drive letter has
    // to be recognised as absolute by itself.
    QTest::newRow("a destination on a drive")
        << required(file("a.esp", "destination=\"C:\\Games\\x.esp\"")) << QStringList{"a.esp"} << QString()
        << "The installer names the absolute destination \"C:\\Games\\x.esp\"; it may only write inside the Data folder";
    // Sources are only looked up among the archive's entries, so a path leading above it is
    // reported like a file that is absent.
    QTest::newRow("a source above the archive")
        << required(file("..\\..\\secret")) << QStringList{"a.esp"} << QString()
        << "The installer names the file \"..\\..\\secret\", which the archive does not hold";
    // Choices handed in directly are held to the installer as it is. Remembered ones get the
    // opposite treatment in remembered_choices_of_another_version_are_passed_over.
    QTest::newRow("a choice of an unknown plugin")
        << choose << choose_files << R"([{"step": "S", "group": "One", "plugins": ["Z"]}])"
        << "The choices name the option \"Z\" in the group \"One\" of step \"S\", which that group does not offer";
    // The list of plugins is empty here and in the next row, so the names of group and step are
    // checked even where nothing would be picked from them.
    QTest::newRow("a choice of an unknown group")
        << choose << choose_files << R"([{"step": "S", "group": "Nine", "plugins": []}])"
        << "The choices name the group \"Nine\" of step \"S\", which the installer does not have";
    QTest::newRow("a choice of an unknown step")
        << choose << choose_files << R"([{"step": "T", "group": "One", "plugins": []}])"
        << "The choices name the step \"T\", which the installer does not have";
    QTest::newRow("two chosen where exactly one is taken")
        << choose << choose_files << R"([{"step": "S", "group": "One", "plugins": ["A", "B"]}])"
        << "The choices break the rule of the group \"One\" of step \"S\" (SelectExactlyOne): choose exactly one";
    // An empty list means that nothing is chosen; it does not ask for the defaults. Otherwise C
    // would be filled in and the rule kept.
    QTest::newRow("none chosen where one is needed")
        << choose << choose_files << R"([{"step": "S", "group": "Some", "plugins": []}])"
        << "The choices break the rule of the group \"Some\" of step \"S\" (SelectAtLeastOne): choose at least one";
    // SelectAny sets no limit on the number, so the refusal comes from the plugin's type alone.
    QTest::newRow("a plugin that cannot be used")
        << choose << choose_files << R"([{"step": "S", "group": "Any", "plugins": ["Broken"]}])"
        << "The choices name the option \"Broken\" in the group \"Any\" of step \"S\", which cannot be used here";
    // "unterminated object" is the wording of Qt's own parser, and 2 is the length of the text
    // "[{", the place where the input ends.
    QTest::newRow("choices that are not JSON")
        << choose << choose_files << "[{"
        << "The choices are not valid JSON: unterminated object (at character 2)";
    // Choices are counted from 1 in the message. The shape is wrong because "plugins" is a single
    // text where a list is expected.
    QTest::newRow("choices of another shape")
        << choose << choose_files << R"([{"step": "S", "group": "One", "plugins": "A"}])"
        << "Choice 1 is not an object with the text \"step\" and \"group\" and a list of texts \"plugins\"";
    // The position depends on the exact text that module_config, step and group write, so a change
    // to those helpers, even in spacing, moves the column and fails this row.
    QTest::newRow("an unknown group type")
        << steps(step("S", group("G", "SelectSome", plugin("A", "Optional")))) << QStringList() << QString()
        << "The installer's ModuleConfig.xml cannot be read: <group> has the type \"SelectSome\", which is none of "
           "SelectAtLeastOne, SelectAtMostOne, SelectExactlyOne, SelectAll, SelectAny (line 2, column 186)";
}

void FomodPlanTest::refusals()
{
    QFETCH(QString, body);
    QFETCH(QStringList, files);
    QFETCH(QString, choices);
    QFETCH(QString, expected);
    FakeFomodArchive archive = archive_with(body, files);
    // The default Game has no active mods and no loader, which is what makes the module
    // dependencies of the first row fail.
    const auto plan = plan_object(archive, Game{}, choices);
    QVERIFY(!plan.ok());
    // The full text is compared, so a change to a message has to be made in the table as well.
    QCOMPARE(plan.error(), expected);
}

// Whatever would be chosen: an option nobody picks, a hidden step and a
// condition that never holds are checked too.
void FomodPlanTest::every_source_checked_before_any_choice_data()
{
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("expected");
    // A stands first and is the default, so the element under test sits in option B, which no one
    // has picked. Its fault is found only if unpicked options are checked too.
    const auto two = [](const QString &second) {
        return steps(step("S", group("One", "SelectExactlyOne",
                                     plugin("A", "Optional", file("a.esp")) + plugin("B", "Optional", second))));
    };
    // The empty expected text stands for success. This row shows that the frame shared by the
    // others has no fault of its own.
    QTest::newRow("whole") << two(file("b.esp")) << QString();
    QTest::newRow("an option's file") << two(file("gone.esp"))
                                      << "The installer names the file \"gone.esp\", which the archive does not hold";
    QTest::newRow("an option's folder") << two(folder("Gone"))
                                        << "The installer names the folder \"Gone\", which the archive does not hold";
    QTest::newRow("an option's destination") << two(file("b.esp", "destination=\"../x\""))
                                             << "The installer's destination \"../x\" would leave the Data folder";
    // Never.esm is not active anywhere, so a plan would leave this file out; the check must look
    // past the condition.
    QTest::newRow("a conditional file")
        << QStringLiteral("<conditionalFileInstalls><patterns><pattern><dependencies>")
               + file_is("Never.esm", "Active")
               + QStringLiteral("</dependencies><files>") + file("later.esp")
               + QStringLiteral("</files></pattern></patterns></conditionalFileInstalls>")
        << "The installer names the file \"later.esp\", which the archive does not hold";
}

void FomodPlanTest::every_source_checked_before_any_choice()
{
    QFETCH(QString, body);
    QFETCH(QString, expected);
    FakeFomodArchive archive = archive_with(body, {"a.esp", "b.esp"});
    // Loading has to succeed in the faulty rows as well: a missing source is reported by
    // check_every_source, not by the reading of the XML.
    const auto installer = load_fomod(archive.entries(), archive.reader());
    QVERIFY2(installer, qPrintable(installer.error()));
    // The check is given only the installer, with no choices and no game state, so its answer
    // cannot depend on either.
    const Status checked = check_every_source(installer.value());
    // Success is turned into an empty text, so both outcomes go through one comparison and an
    // unexpected error is printed in full.
    QCOMPARE(checked ? QString() : checked.error(), expected);
}

void FomodPlanTest::plan_json_lists_visible_steps_with_their_choices()
{
    // Blue is Recommended and so the default, which sets tint to "blue" and hides "Red extras".
    // The quotes in the module's name check that the JSON escapes them.
    FakeFomodArchive archive = archive_with(
        QStringLiteral("<moduleName>Shiny \"Armor\"</moduleName>")
            + steps(step("Looks", group("Colour", "SelectExactlyOne",
                                        plugin("Red", "Optional", file("red.esp"), flags({{"tint", "red"}}))
                                            + plugin("Blue", "Recommended", file("blue.esp"), flags({{"tint", "blue"}}))))
                    + step("Red extras", group("Red bits", "SelectAny", plugin("Cape", "Optional", file("cape.esp"))),
                           dependencies(flag_is("tint", "red")))),
        {"red.esp", "blue.esp", "cape.esp"});
    const auto plan = plan_object(archive, Game{});
    QVERIFY2(plan.ok(), qPrintable(plan.error()));
    const QJsonObject object = plan.value();
    // QJsonObject gives its keys sorted by name, so this is not the order in which they were
    // added. An extra key in the output fails the comparison here, as it does for the nested
    // objects below.
    QCOMPARE(object.keys(), (QStringList{"files", "module", "steps"}));
    QCOMPARE(object[QLatin1String("module")].toString(), QStringLiteral("Shiny \"Armor\""));
    const QJsonArray shown = object[QLatin1String("steps")].toArray();
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown[0].toObject().keys(), (QStringList{"groups", "name"}));
    QCOMPARE(shown[0][QLatin1String("name")].toString(), QStringLiteral("Looks"));
    const QJsonObject colour = shown[0][QLatin1String("groups")][0].toObject();
    QCOMPARE(colour.keys(), (QStringList{"name", "plugins", "type"}));
    QCOMPARE(colour[QLatin1String("type")].toString(), QStringLiteral("SelectExactlyOne"));
    const QJsonArray plugins = colour[QLatin1String("plugins")].toArray();
    // The whole object is compared, so a plugin carries just these three keys; its files and flags
    // are not listed.
    QCOMPARE(plugins[0].toObject(), (QJsonObject{{"name", "Red"}, {"type", "Optional"}, {"selected", false}}));
    QCOMPARE(plugins[1].toObject(), (QJsonObject{{"name", "Blue"}, {"type", "Recommended"}, {"selected", true}}));
    QCOMPARE(object[QLatin1String("files")][0].toObject().keys(), (QStringList{"destination", "source"}));
    QCOMPARE(file_lines(object), QStringList{"blue.esp > blue.esp"});

    // The same archive is planned again with the other colour. Red sets tint to "red", so the
    // second step appears, but its Optional Cape is not selected in a SelectAny group, and
    // cape.esp stays out of the files.
    const auto red = plan_object(archive, Game{}, R"([{"step": "Looks", "group": "Colour", "plugins": ["Red"]}])");
    QVERIFY2(red.ok(), qPrintable(red.error()));
    QCOMPARE(red.value()[QLatin1String("steps")].toArray().size(), 2);
    QCOMPARE(file_lines(red.value()), QStringList{"red.esp > red.esp"});
}

void FomodPlanTest::mod_root_in_a_subfolder()
{
    FakeFomodArchive archive;
    // The folder and the file name are in other case than usual and lie below "Shiny 1.2", which
    // thereby becomes the root that the installer's sources start from.
    archive.add(QStringLiteral("Shiny 1.2/FOMOD/moduleconfig.xml"),
                module_config(required(file("plugins\\shiny.esp", "destination=\"shiny.esp\"")
                                       + folder("textures"))));
    archive.add(QStringLiteral("Shiny 1.2/Plugins/Shiny.esp"));
    archive.add(QStringLiteral("Shiny 1.2/Textures/Shiny/a.dds"));
    // At the archive's top this would match the source folder "textures". It must not be planned,
    // as the mod's root is one folder down.
    archive.add(QStringLiteral("textures/outside.dds"));
    // Entries for the folders themselves, which must not turn into lines of the plan.
    archive.folders << QStringLiteral("Shiny 1.2/") << QStringLiteral("Shiny 1.2/Textures/");
    const auto plan = plan_object(archive, Game{});
    QVERIFY2(plan.ok(), qPrintable(plan.error()));
    // Sources are given from the archive's top, with the mod's root in front, while destinations
    // start at Data.
    QCOMPARE(file_lines(plan.value()), (QStringList{"Shiny 1.2/Plugins/Shiny.esp > shiny.esp",
                                                    "Shiny 1.2/Textures/Shiny/a.dds > textures/Shiny/a.dds"}));
}

void FomodPlanTest::folder_of_100000_files()
{
    FakeFomodArchive archive = archive_with(required(folder("Big", "destination=\"\"")), {});
    // The numbers are padded to six digits so that sorting by name and counting give the same
    // order. The first and last lines checked below are then certain.
    for (int i = 0; i < 100000; ++i)
        archive.add(QStringLiteral("big/f%1.txt").arg(i, 6, 10, QLatin1Char('0')));
    const auto plan = plan_object(archive, Game{});
    QVERIFY2(plan.ok(), qPrintable(plan.error()));
    const QStringList lines = file_lines(plan.value());
    QCOMPARE(lines.size(), 100000);
    QCOMPARE(lines.first(), QStringLiteral("big/f000000.txt > f000000.txt"));
    QCOMPARE(lines.last(), QStringLiteral("big/f099999.txt > f099999.txt"));
}

void FomodPlanTest::plan_of_100000_file_elements()
{
    QString files;
    FakeFomodArchive archive;
    // No time is measured, but looking through all entries for each element would take 100000
    // times 100000, or ten thousand million, comparisons and make the run very slow.
    for (int i = 0; i < 100000; ++i) {
        const QString name = QStringLiteral("f%1.esp").arg(i);
        files += file(name, QStringLiteral("destination=\"out/%1\"").arg(name));
        archive.add(name);
    }
    // The XML is added after the files, so it has to be found as the last of 100001 entries.
    archive.add(kConfigEntry, module_config(required(files)));
    const auto plan = plan_object(archive, Game{});
    QVERIFY2(plan.ok(), qPrintable(plan.error()));
    const QStringList lines = file_lines(plan.value());
    QCOMPARE(lines.size(), 100000);
    // The names are not padded, so this line also tells document order from name order: sorted as
    // text, f12345.esp would stand at index 2609.
    QCOMPARE(lines[12345], QStringLiteral("f12345.esp > out/f12345.esp"));
}

void FomodPlanTest::plan_beyond_the_limit_is_refused()
{
    QString folders;
    // With the limit of 1000000 that the message names, i runs from 0 to 10: eleven copies of a
    // folder of 100000 files make 1100000, just past it. Each copy has its own destination, so
    // none replaces another, and the archive itself needs only 100000 entries.
    for (std::size_t i = 0; i <= kMostPlannedFiles / 100000; ++i)
        folders += folder("big", QStringLiteral("destination=\"copy%1\"").arg(i));
    FakeFomodArchive archive = archive_with(required(folders), {});
    for (int i = 0; i < 100000; ++i)
        archive.add(QStringLiteral("big/%1").arg(i));
    const auto plan = plan_object(archive, Game{});
    QVERIFY(!plan.ok());
    QCOMPARE(plan.error(), QStringLiteral("The installer would write more than 1000000 files; it is refused"));
}

void FomodPlanTest::choices_round_trip_through_json()
{
    // The texts hold what JSON has to escape or encode: quotes, a line break and letters beyond
    // ASCII. The second choice has an empty list, which must come back as an empty choice and not
    // vanish.
    const Choices choices = {{"Step \"1\"", "Group\n", {"A", "Ünïcode ☕"}}, {"S", "G", {}}};
    const auto read = read_choices_json(choices_json(choices));
    QVERIFY2(read.ok(), qPrintable(read.error()));
    // The sizes are compared first because the loop indexes the read list by the size of the
    // original; a shorter list would be read past its end.
    QCOMPARE(read->size(), choices.size());
    for (std::size_t i = 0; i < choices.size(); ++i) {
        QCOMPARE(read.value()[i].step, choices[i].step);
        QCOMPARE(read.value()[i].group, choices[i].group);
        QCOMPARE(read.value()[i].plugins, choices[i].plugins);
    }
}

void FomodPlanTest::remembered_choices_live_in_the_data_folder()
{
    // The home has to be replaced before anything is remembered, or the test would write to the
    // user's own folder. With XDG_DATA_HOME unset the data folder falls back to .local/share below
    // that home.
    const QString home = fresh_home();
    qunsetenv("XDG_DATA_HOME");
    QCOMPARE(remembered_choices_folder(), home + QStringLiteral("/.local/share/ozmarel/fomod-choices"));
    // Nothing remembered is told apart from remembered choices that are empty: the result holds no
    // value at all.
    QVERIFY(!remembered_choices(QStringLiteral("Shiny")).has_value());

    const Choices first = {{"S", "G", {"A"}}};
    QVERIFY(remember_choices(QStringLiteral("Shiny"), first).ok());
    // A key is any text: it never leads out of the folder.
    QVERIFY(remember_choices(QStringLiteral("../../escape/.."), first).ok());
    const auto again = remembered_choices(QStringLiteral("Shiny"));
    QVERIFY(again.has_value());
    QCOMPARE(again->front().plugins, QStringList{"A"});
    // Remembering under the same key again replaces the earlier choices and does not add to them.
    QVERIFY(remember_choices(QStringLiteral("Shiny"), {{"S", "G", {"B"}}}).ok());
    QCOMPARE(remembered_choices(QStringLiteral("Shiny"))->front().plugins, QStringList{"B"});

    QDir folder(remembered_choices_folder());
    // Shiny was written twice but has one file, and the key with the dots has the other. This
    // count must come before the broken file is added below.
    QCOMPARE(folder.entryList(QDir::Files).size(), 2);
    // Shows that the odd key left nothing elsewhere in the home. QDir::Hidden is needed, as
    // entries starting with a dot, .local among them, are otherwise skipped.
    QCOMPARE(QDir(home).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden), QStringList{".local"});
    QVERIFY(!QFile::exists(home + QStringLiteral("/.config/ozmarel.json")));

    // A file that cannot be read as choices counts as nothing remembered. The folder exists by now
    // through the calls above, which open() relies on, as it creates no folders.
    QFile broken(remembered_choices_file(QStringLiteral("Broken")));
    QVERIFY(broken.open(QIODevice::WriteOnly));
    broken.write("not json");
    broken.close();
    QVERIFY(!remembered_choices(QStringLiteral("Broken")).has_value());
}

void FomodPlanTest::remembered_choices_of_another_version_are_passed_over()
{
    FakeFomodArchive archive = archive_with(
        steps(step("S", group("G", "SelectAny", plugin("A", "Optional") + plugin("B", "Optional"))
                            + group("H", "SelectAny", plugin("C", "Optional")))),
        {});
    const auto installer = load_fomod(archive.entries(), archive.reader());
    QVERIFY2(installer.ok(), qPrintable(installer.error()));
    // Only the first entry fits the installer. The second names an option that group H does not
    // offer, the third a step that is gone.
    const Choices remembered = {{"S", "G", {"B"}}, {"S", "H", {"Renamed"}}, {"Gone", "X", {}}};
    const Picks picks = picks_from_remembered(installer->config, remembered);
    QCOMPARE(picks.size(), std::size_t(1));
    // The key is the position of the step and of the group, both from 0. The value has one flag
    // for each plugin in order: A off, B on.
    QCOMPARE(picks.at({0, 0}), (std::vector<bool>{false, true}));
    // The same list given as plain choices is refused, so only the remembered path forgives names
    // that no longer fit.
    QVERIFY(!picks_from_choices(installer->config, remembered).ok());
}

void FomodPlanTest::conditions_see_the_game_folder()
{
    QTemporaryDir library;
    // The layout is that of a Steam library: the game lies below steamapps/common and its Proton
    // prefix below steamapps/compatdata, so the prefix can be found from the game's path.
    const QString game = library.path() + QStringLiteral("/steamapps/common/Fallout New Vegas");
    for (const char *file : {"Data/FalloutNV.esm", "Data/Active.esp", "Data/Inactive.esp", "Data/Textures/Shiny.dds",
                             "NVSE_Loader.exe"})
        QVERIFY(write_file(game + QLatin1Char('/') + QLatin1String(file), "x"));
    const QString plugins = library.path() + QStringLiteral("/steamapps/compatdata/22380/pfx/drive_c/users/steamuser/"
                                                            "AppData/Local/FalloutNV/plugins.txt");
    // Asked before the file is written, so the answer is an empty text and not a path that does
    // not exist yet.
    QCOMPARE(proton_plugins_file(game), QString());
    // Holds a comment line, Windows line ends and a name in other case than the file on disk; the
    // checks below need all three to be handled.
    QVERIFY(write_file(plugins, "# written by the game\r\nactive.ESP\r\n"));
    QCOMPARE(proton_plugins_file(game), plugins);

    const ConditionContext context = game_condition_context(game, proton_plugins_file(game));
    QVERIFY(context.script_extender_loader);
    QCOMPARE(context.file_state(QStringLiteral("Active.esp")), FileState::Active);
    // This plugin is in Data but not in plugins.txt, which makes it Inactive and not Missing.
    QCOMPARE(context.file_state(QStringLiteral("inactive.esp")), FileState::Inactive);
    QCOMPARE(context.file_state(QStringLiteral("Gone.esp")), FileState::Missing);
    // Not listed in plugins.txt, and Active all the same.
    QCOMPARE(context.file_state(QStringLiteral("FalloutNV.esm")), FileState::Active);
    // A file that is no plugin counts as Active by being there, found with a backslash and in
    // other case.
    QCOMPARE(context.file_state(QStringLiteral("textures\\SHINY.dds")), FileState::Active);
    // The path leads out of Data and back to a file that does exist, but a condition may only name
    // what lies below Data, so it is Missing.
    QCOMPARE(context.file_state(QStringLiteral("../Fallout New Vegas/Data/Active.esp")), FileState::Missing);

    // The prefix's folders in another case are the same folders to the game.
    const QString users = library.path() + QStringLiteral("/steamapps/compatdata/22380/pfx/drive_c/users/");
    // Renamed from the outside in, as the second rename already goes through the new name of the
    // first.
    QVERIFY(QDir(users).rename(QStringLiteral("steamuser"), QStringLiteral("SteamUser")));
    QVERIFY(QDir(users + QStringLiteral("SteamUser")).rename(QStringLiteral("AppData"), QStringLiteral("appdata")));
    // The path comes back in the spelling found on disk, so that it can be opened on a file system
    // that minds case.
    QCOMPARE(proton_plugins_file(game), users + QStringLiteral("SteamUser/appdata/Local/FalloutNV/plugins.txt"));
    // The old names are put back because the path in plugins is written to again below.
    QVERIFY(QDir(users).rename(QStringLiteral("SteamUser"), QStringLiteral("steamuser")));
    QVERIFY(QDir(users + QStringLiteral("steamuser")).rename(QStringLiteral("appdata"), QStringLiteral("AppData")));

    // One line with a star changes how the list is read: only starred names are active, so
    // Active.esp turns Inactive though it is listed. Without any star, as in the first list, a
    // listed name is active.
    QVERIFY(write_file(plugins, "*Inactive.esp\nActive.esp\n"));
    const ConditionContext marked = game_condition_context(game, plugins);
    QCOMPARE(marked.file_state(QStringLiteral("Inactive.esp")), FileState::Active);
    QCOMPARE(marked.file_state(QStringLiteral("Active.esp")), FileState::Inactive);

    // Without a plugins.txt there is no telling which plugins are on, so one that is in Data
    // counts as Active.
    const ConditionContext unknown = game_condition_context(game);
    QCOMPARE(unknown.file_state(QStringLiteral("Inactive.esp")), FileState::Active);
    // The library's top folder holds no loader, which shows that the flag follows the folder
    // given.
    QVERIFY(!game_condition_context(library.path()).script_extender_loader);
}

OZMAREL_TEST_MAIN(FomodPlanTest)

} // namespace tst_fomod_plan

#include "tst_fomod_plan.moc"
