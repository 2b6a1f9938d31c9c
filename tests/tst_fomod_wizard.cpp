/*
 * Drives the FOMOD install wizard the way a user does, through its buttons and options, and checks
 * its labels, button states and the choices it returns. Each test packs an XML installer and a few
 * images into a fake archive, loads it into a FomodInstaller, and hands that together with the
 * archive's reader to a wizard. The wizard walks the steps whose conditions hold, ends on a
 * summary, and leaves its result in outcome(), either a list of choices or a failure. Tests share
 * no objects, so each one starts by checking that its own installer did load.
 */
#include "fomod_wizard.h"
#include "install/fomod/fomod_plan.h"
#include "support/fake_fomod_archive.h"
#include "support/window_test_main.h"

#include <QBuffer>
#include <QCheckBox>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

namespace tst_fomod_wizard {

using namespace ozmarel;
using namespace ozmarel::fomod;
using namespace fomod_xml;

// Encodes a plain green picture as PNG bytes. The colour is the same for all of them, so the tests
// tell pictures apart by their size alone.
QByteArray png(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::darkGreen);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    // QImage::save needs a device that is already open for writing. The buffer writes straight
    // into bytes, so nothing has to be copied out afterwards.
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Looks: pick a colour (red opens a step of its own) and extras.
// Red extras: at least one of two. Finish: one sound or none.
QString outfit_installer()
{
    // Red and Blue both set the flag "tint", and the step "Red extras" depends on the value red.
    // Choosing Red therefore gives three steps and Blue gives two. Blue stands second in its group
    // but is Recommended, so a wizard that just took the first option would be caught.
    return QStringLiteral("<moduleName>Shiny Outfit</moduleName><moduleImage path=\"fomod\\logo.png\"/>")
           + steps(step("Looks",
                        group("Colour", "SelectExactlyOne",
                              plugin("Red", "Optional", file("red.esp"), flags({{"tint", "red"}}), "images\\red.png")
                                  + plugin("Blue", "Recommended", file("blue.esp"), flags({{"tint", "blue"}}),
                                           "images\\huge.png"))
                            + group("Extras", "SelectAny",
                                    plugin("Cape", "Optional", file("cape.esp")) + plugin("Hood", "Required", file("hood.esp"))
                                        + plugin("Broken", "NotUsable", file("broken.esp"))))
                   + step("Red extras",
                          group("Red bits", "SelectAtLeastOne",
                                plugin("Sash", "Optional", file("sash.esp")) + plugin("Belt", "Optional", file("belt.esp"))),
                          "<dependencies><flagDependency flag=\"tint\" value=\"red\"/></dependencies>")
                   + step("Finish", group("Sound", "SelectAtMostOne",
                                          plugin("Loud", "Optional", file("loud.esp"))
                                              + plugin("Quiet", "Optional", file("quiet.esp")))));
}

// Bundles the archive with the installer loaded from it. The body replaces only the content of
// ModuleConfig.xml; the info file, images and plugin files are the same for each test, so another
// body can refer to them too.
struct Outfit {
    FakeFomodArchive archive;
    // Empty when loading failed. Dereferencing it would then be undefined, which is why the tests
    // verify it before building a wizard.
    std::optional<FomodInstaller> installer;

    explicit Outfit(const QString &body = outfit_installer())
    {
        archive.add(QStringLiteral("fomod/ModuleConfig.xml"), module_config(body));
        archive.add(QStringLiteral("fomod/info.xml"),
                    "<fomod><Name>Shiny</Name><Author>Someone</Author><Version>2.1</Version></fomod>");
        // The XML names this picture with a backslash and the archive stores it with a forward
        // slash, so the logo appears only if the two spellings are matched. Its 400x100 pixels are
        // expected at half size in the header.
        archive.add(QStringLiteral("fomod/logo.png"), png(400, 100));
        archive.add(QStringLiteral("images/red.png"), png(640, 480));
        archive.add(QStringLiteral("images/huge.png"), png(4, 4));
        // The stored picture is a tiny 4x4 one, so only the declared size can be the reason to
        // refuse it. The cast comes before the shift because 2 << 30 is 2147483648, one more than
        // a 32-bit int can hold.
        archive.declared_sizes.insert(QStringLiteral("images/huge.png"), qint64(2) << 30);
        // All the .esp files named by the installers in these tests are in this list. A test that
        // names a new file has to add it here for the archive to contain it.
        for (const char *name : {"red.esp", "blue.esp", "cape.esp", "hood.esp", "broken.esp", "sash.esp", "belt.esp",
                                 "loud.esp", "quiet.esp"})
            archive.add(QString::fromLatin1(name));
        // A failed load is only logged here. The test then stops at its own check of the
        // installer, with the reason already in the output.
        auto loaded = load_fomod(archive.entries(), archive.reader());
        if (loaded)
            installer = std::move(loaded.value());
        else
            qWarning("%s", qPrintable(loaded.error()));
    }
};

// Ends the whole test program through qFatal when the option is missing, so callers can use the
// result without a null check. The tests look options up again after each page change instead of
// keeping the pointer.
QAbstractButton *must_find(const FomodWizard &wizard, const QString &group, const QString &plugin)
{
    QAbstractButton *option = wizard.option(group, plugin);
    if (!option)
        qFatal("no option %s in %s on step %s", qPrintable(plugin), qPrintable(group),
               qPrintable(wizard.current_step_name()));
    return option;
}

// Pretends that the mouse entered the widget, without moving a real pointer. sendEvent delivers at
// once and does not take ownership, so the event can live on the stack and its effects can be
// checked right after the call.
void hover(QWidget *widget)
{
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(widget, &enter);
}

// Qt Test runs each private slot as a test of its own, in the order declared here. A new test has
// to be declared in this section to run at all.
class FomodWizardTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void first_page_applies_the_types();
    void choices_back_and_install();
    void a_group_rule_holds_next_back();
    void cancel_ends_on_the_error_path();
    void cancel_from_the_modal_wizard();
    void previous_choices_are_offered();
    void the_previous_choices_install_from_the_first_page();
    void a_one_step_installer_installs_from_its_step();
    void return_and_repeated_next_never_install();
    void a_required_option_wins_over_previous_choices();
    void hover_shows_description_and_image();
    void header_shows_name_version_and_image();
    void version_checks_are_noted();
    void an_installer_without_steps_installs_at_once();
};

// With no previous choices, the first page is filled from the option types alone.
void FomodWizardTest::first_page_applies_the_types()
{
    Outfit outfit;
    QVERIFY(outfit.installer);
    FomodWizard wizard(*outfit.installer, {}, outfit.archive.reader());
    QCOMPARE(wizard.current_step_name(), QStringLiteral("Looks"));
    // The group type decides the kind of button: SelectExactlyOne gives radio buttons and
    // SelectAny gives check boxes. qobject_cast returns null for any other class, which fails the
    // check.
    QVERIFY(qobject_cast<QRadioButton *>(must_find(wizard, "Colour", "Red")));
    QVERIFY(qobject_cast<QCheckBox *>(must_find(wizard, "Extras", "Cape")));
    QVERIFY(must_find(wizard, "Colour", "Blue")->isChecked()); // Recommended
    QVERIFY(!must_find(wizard, "Colour", "Red")->isChecked());
    QVERIFY(must_find(wizard, "Extras", "Hood")->isChecked()); // Required: checked and locked
    QVERIFY(!must_find(wizard, "Extras", "Hood")->isEnabled());
    QVERIFY(!must_find(wizard, "Extras", "Broken")->isChecked()); // NotUsable: disabled
    QVERIFY(!must_find(wizard, "Extras", "Broken")->isEnabled());
    QVERIFY(must_find(wizard, "Extras", "Cape")->isEnabled());
    // There is nothing to go back to on the first page, and Install stays off because another step
    // follows.
    QVERIFY(!wizard.back_button()->isEnabled());
    QVERIFY(!wizard.next_button()->isHidden());
    QVERIFY(wizard.next_button()->isEnabled());
    QVERIFY(wizard.next_button()->isDefault());
    QVERIFY(!wizard.install_button()->isEnabled());
    QCOMPARE(wizard.progress_label()->text(), QStringLiteral("Step 1 of 2")); // Red's step is hidden yet
}

// Walks all three steps with one trip back, then turns the outcome into a file plan, so the test
// covers the way from a click to the files to be written.
void FomodWizardTest::choices_back_and_install()
{
    Outfit outfit;
    QVERIFY(outfit.installer);
    FomodWizard wizard(*outfit.installer, {}, outfit.archive.reader());
    must_find(wizard, "Colour", "Red")->click();
    must_find(wizard, "Extras", "Cape")->click();
    must_find(wizard, "Extras", "Hood")->click(); // locked: stays checked
    wizard.next_button()->click();

    // Red opened its own step; its first option is the default.
    QCOMPARE(wizard.current_step_name(), QStringLiteral("Red extras"));
    QVERIFY(must_find(wizard, "Red bits", "Sash")->isChecked());
    // The group needs at least one option, so Belt is checked before Sash is cleared. In the other
    // order the group would be empty for a moment.
    must_find(wizard, "Red bits", "Belt")->click();
    must_find(wizard, "Red bits", "Sash")->click();

    // Going back and forth must keep what was chosen. On the return to "Red extras", Sash would be
    // checked again if the page fell back to its default.
    wizard.back_button()->click();
    QCOMPARE(wizard.current_step_name(), QStringLiteral("Looks"));
    QVERIFY(must_find(wizard, "Colour", "Red")->isChecked());
    QVERIFY(!must_find(wizard, "Colour", "Blue")->isChecked());
    QVERIFY(must_find(wizard, "Extras", "Cape")->isChecked());
    QVERIFY(must_find(wizard, "Extras", "Hood")->isChecked());
    wizard.next_button()->click();
    QVERIFY(must_find(wizard, "Red bits", "Belt")->isChecked());
    QVERIFY(!must_find(wizard, "Red bits", "Sash")->isChecked());
    wizard.next_button()->click();

    QCOMPARE(wizard.current_step_name(), QStringLiteral("Finish"));
    // Red has set the flag by now, so the total has grown from 2 to 3.
    QCOMPARE(wizard.progress_label()->text(), QStringLiteral("Step 3 of 3"));
    // A SelectAtMostOne group gets an extra option for choosing nothing. It is checked at first
    // and gives way as soon as a real option is picked.
    QVERIFY(wizard.none_option("Sound")->isChecked());
    QVERIFY(!wizard.install_button()->isEnabled());
    must_find(wizard, "Sound", "Quiet")->click();
    QVERIFY(!wizard.none_option("Sound")->isChecked());
    wizard.next_button()->click();

    // The summary: Install is enabled only here, Next stays where it was but
    // does nothing, and Back returns to the last step.
    QVERIFY(wizard.on_summary());
    QCOMPARE(wizard.progress_label()->text(), QStringLiteral("Summary"));
    // The summary is looked for among the texts of all labels in the wizard. The match is exact,
    // including indents and blank lines, and a failure prints all the texts joined by "|".
    QStringList texts;
    for (const QLabel *label : wizard.findChildren<QLabel *>())
        texts << label->text();
    QVERIFY2(texts.contains(QStringLiteral("Looks\n    Colour: Red\n    Extras: Cape, Hood\n\nRed extras\n"
                                           "    Red bits: Belt\n\nFinish\n    Sound: Quiet")),
             qPrintable(texts.join(QLatin1Char('|'))));
    QVERIFY(!wizard.next_button()->isHidden());
    QVERIFY(!wizard.next_button()->isEnabled());
    QVERIFY(!wizard.next_button()->isDefault());
    QVERIFY(wizard.install_button()->isEnabled());
    wizard.back_button()->click();
    QCOMPARE(wizard.current_step_name(), QStringLiteral("Finish"));
    QVERIFY(must_find(wizard, "Sound", "Quiet")->isChecked());
    wizard.next_button()->click();
    wizard.install_button()->click();

    const auto outcome = wizard.outcome();
    QVERIFY2(outcome.ok(), qPrintable(outcome.error()));
    // The choices are first turned into an installer state, and the plan is then made from that
    // state.
    const auto state = state_for_choices(outfit.installer->config, outcome.value(), {});
    QVERIFY2(state.ok(), qPrintable(state.error()));
    const auto files = plan_files(*outfit.installer, state.value(), {});
    QVERIFY2(files.ok(), qPrintable(files.error()));
    QStringList written;
    for (const PlannedFile &file : files.value())
        written << file.destination;
    // The plan follows the order of steps, groups and options in the XML, not the order of the
    // clicks. Blue, Broken, Sash and Loud were not chosen, so their files must be absent.
    QCOMPARE(written, (QStringList{"red.esp", "cape.esp", "hood.esp", "belt.esp", "quiet.esp"}));
}

// Next depends on the rules of the groups on the page and has to follow each change at once.
void FomodWizardTest::a_group_rule_holds_next_back()
{
    Outfit outfit;
    QVERIFY(outfit.installer);
    FomodWizard wizard(*outfit.installer, {}, outfit.archive.reader());
    must_find(wizard, "Colour", "Red")->click();
    wizard.next_button()->click();
    QCOMPARE(wizard.current_step_name(), QStringLiteral("Red extras"));
    // Sash is checked by default, so this click clears it and leaves 0 chosen where 1 is needed.
    // Back must stay enabled, and checking Belt brings the count to 1 and Next back.
    must_find(wizard, "Red bits", "Sash")->click(); // none left of "at least one"
    QVERIFY(!wizard.next_button()->isEnabled());
    QVERIFY(wizard.back_button()->isEnabled());
    must_find(wizard, "Red bits", "Belt")->click();
    QVERIFY(wizard.next_button()->isEnabled());
}

// Cancelling halfway, with a choice already made, must give a failure of its own kind and leave no
// trace on disk.
void FomodWizardTest::cancel_ends_on_the_error_path()
{
    // Taken before the wizard exists, so that anything written there while it runs would show up
    // in the listing at the end.
    const QString home = fresh_home();
    Outfit outfit;
    QVERIFY(outfit.installer);
    FomodWizard wizard(*outfit.installer, {}, outfit.archive.reader());
    must_find(wizard, "Colour", "Red")->click();
    wizard.next_button()->click();
    wizard.cancel_button()->click();
    const auto outcome = wizard.outcome();
    QVERIFY(!outcome.ok());
    QCOMPARE(outcome.kind(), FailureKind::Cancelled);
    QCOMPARE(error_status_prefix() + outcome.error(), QStringLiteral("Status: Error - Cancelled by user"));
    // Nothing written: no choices kept, no settings.
    QCOMPARE(QDir(home).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden), QStringList());
}

// Covers the blocking call, where the wizard is created inside ask_fomod_choices and the test has
// no pointer to it.
void FomodWizardTest::cancel_from_the_modal_wizard()
{
    Outfit outfit;
    QVERIFY(outfit.installer);
    bool shown = false;
    // The call below blocks in an event loop of its own, so the click has to be queued beforehand.
    // The timer fires once that loop runs and finds the wizard as the active modal widget.
    // Capturing shown by reference is fine because the test is still inside its own scope then.
    QTimer::singleShot(0, [&shown] {
        auto *wizard = qobject_cast<FomodWizard *>(QApplication::activeModalWidget());
        shown = wizard != nullptr;
        if (wizard)
            wizard->cancel_button()->click();
    });
    const auto outcome = ask_fomod_choices(nullptr, *outfit.installer, {}, outfit.archive.reader(), {});
    QVERIFY(shown);
    QCOMPARE(outcome.kind(), FailureKind::Cancelled);
}

// Saves choices, reads them back and opens a wizard with them, so both the storage and the
// preselection are covered.
void FomodWizardTest::previous_choices_are_offered()
{
    fresh_home();
    // By the XDG rules this variable takes the place of the default data directory below the home
    // directory. Left set, it could lead the saved choices away from the fresh home.
    qunsetenv("XDG_DATA_HOME");
    Outfit outfit;
    QVERIFY(outfit.installer);
    QVERIFY(remember_choices(QStringLiteral("Shiny Outfit"),
                             {{"Looks", "Colour", {"Red"}}, {"Looks", "Extras", {"Cape", "Hood"}},
                              {"Red extras", "Red bits", {"Belt"}}, {"Finish", "Sound", {"Loud"}}})
                .ok());
    const auto previous = remembered_choices(QStringLiteral("Shiny Outfit"));
    QVERIFY(previous.has_value());
    FomodWizard wizard(*outfit.installer, {}, outfit.archive.reader(), *previous);
    QVERIFY(must_find(wizard, "Colour", "Red")->isChecked());
    QVERIFY(must_find(wizard, "Extras", "Cape")->isChecked());
    // Red was restored without a click, yet it must still set its flag, or the next page would be
    // "Finish" instead of "Red extras".
    wizard.next_button()->click();
    QVERIFY(must_find(wizard, "Red bits", "Belt")->isChecked());
    QVERIFY(!must_find(wizard, "Red bits", "Sash")->isChecked());
    wizard.next_button()->click();
    // A remembered choice also replaces the option for choosing nothing, which is the default in
    // this group.
    QVERIFY(must_find(wizard, "Sound", "Loud")->isChecked());
}

// The first page offers to install at once what was chosen last time, even
// after a change on that page; later pages do not.
void FomodWizardTest::the_previous_choices_install_from_the_first_page()
{
    fresh_home();
    Outfit outfit;
    QVERIFY(outfit.installer);
    // These differ from the defaults in every group: Blue, Hood alone, Sash and no sound. A wizard
    // that ignored them could not pass.
    const Choices previous{{"Looks", "Colour", {"Red"}}, {"Looks", "Extras", {"Cape", "Hood"}},
                           {"Red extras", "Red bits", {"Belt"}}, {"Finish", "Sound", {"Loud"}}};
    FomodWizard wizard(*outfit.installer, {}, outfit.archive.reader(), previous);
    // isVisible() is false for every child of a window that is not shown, so this test has to show
    // the wizard. Tests that ask only isHidden() or isEnabled() can do without.
    wizard.show();
    QVERIFY(QTest::qWaitForWindowExposed(&wizard));
    QPushButton *again = wizard.previous_button();
    QCOMPARE(again->text(), QStringLiteral("Install with the previous choices"));
    QVERIFY(again->isVisible() && again->isEnabled());
    wizard.next_button()->click();
    QVERIFY(!again->isVisible());
    wizard.back_button()->click();
    QVERIFY(again->isVisible());
    // The page now says Blue, but the button must still install the remembered set as a whole,
    // with Red and the Belt that depends on it.
    must_find(wizard, "Colour", "Blue")->click();
    QTest::mouseClick(again, Qt::LeftButton);
    QCOMPARE(wizard.result(), int(QDialog::Accepted));
    const auto outcome = wizard.outcome();
    QVERIFY(outcome.ok());
    QStringList chosen;
    // Flattens each group into one string, such as "Extras=Cape+Hood", so that a single comparison
    // covers the groups, their options and the order of both.
    for (const GroupChoice &choice : outcome.value())
        chosen << choice.group + "=" + choice.plugins.join("+");
    QCOMPARE(chosen, (QStringList{"Colour=Red", "Extras=Cape+Hood", "Red bits=Belt", "Sound=Loud"}));

    // Without previous choices there is nothing to offer.
    FomodWizard fresh(*outfit.installer, {}, outfit.archive.reader());
    // Shown as well, because otherwise the button would count as invisible for the wrong reason.
    fresh.show();
    QVERIFY(QTest::qWaitForWindowExposed(&fresh));
    QVERIFY(!fresh.previous_button()->isVisible());
}

// One step is the whole installer: Install is enabled on it, and Next still
// leads to the summary.
void FomodWizardTest::a_one_step_installer_installs_from_its_step()
{
    // The options borrow red.esp and blue.esp, which the archive already holds.
    Outfit outfit(steps(step("Only", group("Size", "SelectExactlyOne",
                                            plugin("Small", "Optional", file("red.esp"))
                                                + plugin("Large", "Optional", file("blue.esp"))))));
    QVERIFY(outfit.installer);
    FomodWizard wizard(*outfit.installer, {}, outfit.archive.reader());
    wizard.show();
    QVERIFY(QTest::qWaitForWindowExposed(&wizard));
    QCOMPARE(wizard.progress_label()->text(), QStringLiteral("Step 1 of 1"));
    QVERIFY(wizard.install_button()->isEnabled());
    QVERIFY(wizard.next_button()->isEnabled() && wizard.next_button()->isDefault());
    QVERIFY(!wizard.previous_button()->isVisible());
    wizard.next_button()->click();
    QVERIFY(wizard.on_summary());
    QVERIFY(wizard.install_button()->isEnabled());
    wizard.back_button()->click();
    QCOMPARE(wizard.current_step_name(), QStringLiteral("Only"));
    QAbstractButton *large = must_find(wizard, "Size", "Large");
    // Without a position, mouseClick aims at the centre of the widget. In a wide radio button that
    // point can lie outside the part that reacts, so the click goes 8 pixels from the left edge at
    // half height.
    QTest::mouseClick(large, Qt::LeftButton, {}, QPoint(8, large->height() / 2)); // on its circle
    QVERIFY(large->isChecked());
    // Shortcuts work only in the active window, so the test waits for activation before it sends
    // Alt+I.
    QApplication::setActiveWindow(&wizard);
    QVERIFY(QTest::qWaitForWindowActive(&wizard));
    QTest::keyClick(&wizard, Qt::Key_I, Qt::AltModifier);
    // A button pressed by its shortcut is clicked with a short animation, so the dialog may not be
    // closed yet when keyClick returns. The check is therefore repeated for up to 30 seconds.
    QTRY_COMPARE_WITH_TIMEOUT(wizard.result(), int(QDialog::Accepted), 30000);
    QCOMPARE(wizard.outcome().value().front().plugins, QStringList{"Large"});
}

// Return goes on like Next, but not past the summary; clicking on and on where
// Next is never installs.
void FomodWizardTest::return_and_repeated_next_never_install()
{
    Outfit outfit;
    QVERIFY(outfit.installer);
    FomodWizard wizard(*outfit.installer, {}, outfit.archive.reader());
    wizard.show();
    QVERIFY(QTest::qWaitForWindowExposed(&wizard));
    must_find(wizard, "Colour", "Red")->click();
    // In a QDialog, a push button with the focus can take over the role of default button. With
    // the focus on an option, Return goes to Next.
    must_find(wizard, "Colour", "Red")->setFocus();
    QTest::keyClick(&wizard, Qt::Key_Return);
    QCOMPARE(wizard.current_step_name(), QStringLiteral("Red extras"));
    // The point is fixed before the clicks, in the coordinates of the wizard. Each click then hits
    // whatever widget lies there at that moment, so a button that moved into the place of Next
    // would be noticed.
    const QPoint next = wizard.next_button()->mapTo(&wizard, wizard.next_button()->rect().center());
    // The first click leads to "Finish" and the second to the summary. The other three land on the
    // disabled Next and must change nothing.
    for (int click = 0; click < 5; ++click)
        QTest::mouseClick(wizard.childAt(next), Qt::LeftButton);
    QVERIFY(wizard.on_summary());
    QTest::keyClick(&wizard, Qt::Key_Return);
    QVERIFY(wizard.isVisible());
    QVERIFY(wizard.result() != QDialog::Accepted);
    QVERIFY(wizard.childAt(next) != wizard.install_button());
}

// Both the position in the list and the previous choice speak for Other, so Core can be checked
// only because it is Required.
void FomodWizardTest::a_required_option_wins_over_previous_choices()
{
    Outfit outfit(steps(step("S", group("Base", "SelectExactlyOne",
                                         plugin("Other", "Optional", file("red.esp"))
                                             + plugin("Core", "Required", file("blue.esp"))))));
    QVERIFY(outfit.installer);
    FomodWizard wizard(*outfit.installer, {}, outfit.archive.reader(), {{"S", "Base", {"Other"}}});
    QVERIFY(must_find(wizard, "Base", "Core")->isChecked());
    QVERIFY(!must_find(wizard, "Base", "Other")->isChecked());
    // Exactly one option is allowed and Core has to be it, so the alternative is locked too.
    QVERIFY(!must_find(wizard, "Base", "Other")->isEnabled());
    wizard.next_button()->click();
    QVERIFY(wizard.install_button()->isEnabled());
    wizard.install_button()->click();
    QCOMPARE(wizard.outcome().value().front().plugins, QStringList{"Core"});
}

// Follows the description and the preview as they change with the selection, with the mouse over
// an option and after it leaves.
void FomodWizardTest::hover_shows_description_and_image()
{
    Outfit outfit;
    QVERIFY(outfit.installer);
    FomodWizard wizard(*outfit.installer, {}, outfit.archive.reader());
    // The selected option is described first; its image is declared at 2 GiB
    // and is asked for with a bound, then refused.
    QCOMPARE(wizard.description_label()->text(), QStringLiteral("About Blue"));
    QVERIFY(wizard.preview_label()->pixmap(Qt::ReturnByValue).isNull());
    // The fake archive records each read as a path and the byte limit it was asked with. The entry
    // shows that the wizard did ask for the picture, and with its own limit rather than the
    // declared size.
    const auto huge = std::find_if(outfit.archive.reads.begin(), outfit.archive.reads.end(),
                                   [](const auto &read) { return read.first == QLatin1String("images/huge.png"); });
    QVERIFY(huge != outfit.archive.reads.end());
    QCOMPARE(huge->second, kMaxImageBytes);

    hover(must_find(wizard, "Colour", "Red"));
    QCOMPARE(wizard.description_label()->text(), QStringLiteral("About Red"));
    const QPixmap preview = wizard.preview_label()->pixmap(Qt::ReturnByValue);
    QVERIFY(!preview.isNull());
    // The picture is 640x480, so it is halved in both directions and keeps its shape.
    QCOMPARE(preview.size(), QSize(320, 240));
    // Broken is disabled and cannot be chosen, but it must still be described.
    hover(must_find(wizard, "Extras", "Broken"));
    QCOMPARE(wizard.description_label()->text(), QStringLiteral("About Broken"));
    // Once the mouse leaves, the selected option is described again.
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(must_find(wizard, "Extras", "Broken"), &leave);
    QCOMPARE(wizard.description_label()->text(), QStringLiteral("About Blue"));
    // No hover event is sent here, so the new text and picture come from the changed selection
    // alone.
    must_find(wizard, "Colour", "Red")->click();
    QCOMPARE(wizard.description_label()->text(), QStringLiteral("About Red"));
    QVERIFY(!wizard.preview_label()->pixmap(Qt::ReturnByValue).isNull());
}

void FomodWizardTest::header_shows_name_version_and_image()
{
    Outfit outfit;
    QVERIFY(outfit.installer);
    FomodWizard wizard(*outfit.installer, {}, outfit.archive.reader());
    // The name comes from moduleName in ModuleConfig.xml. The info file says just "Shiny", which
    // must not win.
    QCOMPARE(wizard.windowTitle(), QStringLiteral("Install Shiny Outfit"));
    QStringList texts;
    bool logo = false;
    for (const QLabel *label : wizard.findChildren<QLabel *>()) {
        texts << label->text();
        // The logo is recognised by its size, 400x100 scaled down to 200x50. A label without a
        // picture returns a null pixmap of size 0x0, so it cannot match.
        logo = logo || label->pixmap(Qt::ReturnByValue).size() == QSize(200, 50);
    }
    QVERIFY(texts.contains(QStringLiteral("Shiny Outfit")));
    QVERIFY(texts.contains(QStringLiteral("Version 2.1 · by Someone")));
    QVERIFY(logo);
    // Nothing in this installer depends on a version, so the note stays hidden.
    QVERIFY(wizard.note_label()->isHidden());
}

// The only step depends on a game version. It must still be offered, and the note label must
// appear with it.
void FomodWizardTest::version_checks_are_noted()
{
    Outfit outfit(QStringLiteral("<moduleName>Old</moduleName>")
                  + steps(step("S", group("G", "SelectAny", plugin("P", "Optional")),
                               "<dependencies><gameDependency version=\"1.4\"/></dependencies>")));
    QVERIFY(outfit.installer);
    FomodWizard wizard(*outfit.installer, {}, outfit.archive.reader());
    QVERIFY(!wizard.note_label()->isHidden());
    QCOMPARE(wizard.current_step_name(), QStringLiteral("S"));
}

// Files that are always installed are not choices, so the wizard has nothing to ask and the
// outcome is a success with an empty list.
void FomodWizardTest::an_installer_without_steps_installs_at_once()
{
    Outfit outfit(QStringLiteral("<moduleName>Plain</moduleName><requiredInstallFiles>") + file("red.esp")
                  + QStringLiteral("</requiredInstallFiles>"));
    QVERIFY(outfit.installer);
    FomodWizard wizard(*outfit.installer, {}, outfit.archive.reader());
    // -1 stands for no current step. Next has nowhere to lead and is hidden, and Install is
    // enabled from the start.
    QCOMPARE(wizard.current_step(), -1);
    QVERIFY(wizard.next_button()->isHidden());
    QVERIFY(wizard.install_button()->isEnabled());
    wizard.install_button()->click();
    QVERIFY(wizard.outcome().ok());
    QVERIFY(wizard.outcome().value().empty());
}

// Q_OBJECT is used in a .cpp file here, so the moc output has to be included at the end, after the
// class is defined.
OZMAREL_WINDOW_TEST_MAIN(FomodWizardTest)

} // namespace tst_fomod_wizard

#include "tst_fomod_wizard.moc"
