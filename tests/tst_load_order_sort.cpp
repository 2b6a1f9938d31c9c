/*
 * Checks sort_load_order(), which sorts a load order in place and reports what moved, and
 * worth_loading_after(), which picks the plugins to offer for a rule. Test rows describe plugins
 * and rules as short strings, which order_of() and rules_of() turn into the program's types. Small
 * rows name the exact order expected, while the large generated case is checked by first_broken()
 * against the constraints themselves. Rows with a cycle expect an error that names the plugins and
 * the reasons, and an order left untouched.
 */
#include "game/load_order_actions.h"
#include "game/load_order_sort.h"
#include "support/test_main.h"

#include <QSet>

namespace tst_load_order_sort {

using namespace ozmarel;

// Plugins described as "NAME|FLAGS|MASTER,MASTER", in today's order. FLAGS: m
// for the master flag, d for a header that cannot be read, a for active.
LoadOrder order_of(const QStringList &described)
{
    LoadOrder order;
    for (const QString &description : described) {
        // Both bars are needed even when nothing stands between or after them: "A.esp||" splits
        // into the name and two empty parts, and the code below reads all three.
        const QStringList part = description.split('|');
        Plugin plugin;
        plugin.name = part[0];
        plugin.master = part[1].contains('m');
        plugin.active = part[1].contains('a');
        if (part[1].contains('d'))
            plugin.unreadable = "the plugin's header is damaged: the file is shorter than a record header";
        // Splitting an empty string gives a list with one empty name, which would count as a
        // master, so it is left out.
        if (!part[2].isEmpty())
            plugin.masters = part[2].split(',');
        order.plugins.push_back(plugin);
    }
    return order;
}

// Rules written "NAME>OTHER": NAME loads after OTHER.
QList<LoadAfterRule> rules_of(const QStringList &written)
{
    QList<LoadAfterRule> rules;
    for (const QString &rule : written)
        rules.append({rule.section('>', 0, 0), rule.section('>', 1)});
    return rules;
}

// Every constraint the sort promises, checked on its result.
QString first_broken(const LoadOrder &order, const QList<LoadAfterRule> &rules)
{
    // Official masters rank by their place in the list, other masters come next at 10 and the
    // remaining plugins last at 11. The numbers keep this order as long as the list holds no more
    // than ten names.
    const auto rank = [](const Plugin &p) {
        const int official = kOfficialMasters.indexOf(p.name);
        return official >= 0 ? official : p.master ? 10 : 11;
    };
    // Comparing neighbours is enough: if no rank drops from one plugin to the next, none drops
    // anywhere. Starting at 1 also leaves an empty order alone.
    for (size_t i = 1; i < order.plugins.size(); ++i)
        if (rank(order.plugins[i - 1]) > rank(order.plugins[i]))
            return order.plugins[i].name + " loads too late for its kind";
    for (size_t i = 0; i < order.plugins.size(); ++i)
        for (const QString &master : order.plugins[i].masters)
            if (order.index_of(master) > int(i))
                return order.plugins[i].name + " loads before its master " + master;
    for (const LoadAfterRule &rule : rules)
        if (order.index_of(rule.after) > order.index_of(rule.plugin))
            return rule.plugin + " loads before " + rule.after;
    // An empty text means that no constraint is broken.
    return {};
}

class TestLoadOrderSort : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void sort_data()
    {
        QTest::addColumn<QStringList>("plugins");
        QTest::addColumn<QStringList>("rules");
        QTest::addColumn<QStringList>("sorted");
        // Listed in the sorted order. In these rows a readable plugin counts as moved when it now
        // loads ahead of one that stood before it; a plugin that was merely passed by does not
        // count.
        QTest::addColumn<QStringList>("moved");
        const QStringList none;
        // Mod.esm goes from first to last and is still not among the moved, because it is the one
        // the ten official masters passed.
        QTest::newRow("official masters in release order")
            << QStringList{"Mod.esm|m|FalloutNV.esm", "CaravanPack.esm|m|", "LonesomeRoad.esm|m|FalloutNV.esm",
                           "FalloutNV.esm|ma|", "TribalPack.esm|m|", "DeadMoney.esm|m|FalloutNV.esm",
                           "GunRunnersArsenal.esm|m|", "OldWorldBlues.esm|m|", "HonestHearts.esm|m|",
                           "MercenaryPack.esm|m|", "ClassicPack.esm|m|"}
            << none
            << QStringList{"FalloutNV.esm", "DeadMoney.esm", "HonestHearts.esm", "OldWorldBlues.esm",
                           "LonesomeRoad.esm", "GunRunnersArsenal.esm", "ClassicPack.esm", "MercenaryPack.esm",
                           "TribalPack.esm", "CaravanPack.esm", "Mod.esm"}
            << QStringList{"FalloutNV.esm", "DeadMoney.esm", "HonestHearts.esm", "OldWorldBlues.esm",
                           "LonesomeRoad.esm", "GunRunnersArsenal.esm", "ClassicPack.esm", "MercenaryPack.esm",
                           "TribalPack.esm", "CaravanPack.esm"};
        QTest::newRow("an .esp with the master flag goes with the masters")
            << QStringList{"FalloutNV.esm|m|", "A.esp||", "Flagged.esp|m|", "B.esm|m|"} << none
            << QStringList{"FalloutNV.esm", "Flagged.esp", "B.esm", "A.esp"} << QStringList{"Flagged.esp", "B.esm"};
        // Patch.esp has to wait for Base.esp. Taking the earliest plugin that is free to load at
        // each step gives Other.esp, then Base.esp, then Patch.esp.
        QTest::newRow("an .esp another .esp has as its master")
            << QStringList{"FalloutNV.esm|m|", "Patch.esp||Base.esp", "Other.esp||", "Base.esp||FalloutNV.esm"}
            << none << QStringList{"FalloutNV.esm", "Other.esp", "Base.esp", "Patch.esp"}
            << QStringList{"Other.esp", "Base.esp"};
        // Each plugin waits for the one written after it, so the whole chain turns round. Only
        // E.esp, which the other four passed, is not counted as moved.
        QTest::newRow("a long chain written backwards")
            << QStringList{"FalloutNV.esm|m|", "E.esp||D.esp", "D.esp||C.esp", "C.esp||B.esp", "B.esp||A.esp",
                           "A.esp||FalloutNV.esm"}
            << none << QStringList{"FalloutNV.esm", "A.esp", "B.esp", "C.esp", "D.esp", "E.esp"}
            << QStringList{"A.esp", "B.esp", "C.esp", "D.esp"};
        // The rule is about A.esp, but B.esp and C.esp are the ones reported, since they now load
        // ahead of it.
        QTest::newRow("a rule") << QStringList{"FalloutNV.esm|m|", "A.esp||", "B.esp||", "C.esp||"}
                                << QStringList{"A.esp>C.esp"} << QStringList{"FalloutNV.esm", "B.esp", "C.esp", "A.esp"}
                                << QStringList{"B.esp", "C.esp"};
        // The first rule has to match A.esp and B.esp despite its spelling. The second has no
        // effect, as Gone.esp is not in the order.
        QTest::newRow("rules in any case, one naming a plugin not installed")
            << QStringList{"FalloutNV.esm|m|", "A.esp||", "B.esp||"} << QStringList{"a.ESP>b.esp", "B.esp>Gone.esp"}
            << QStringList{"FalloutNV.esm", "B.esp", "A.esp"} << QStringList{"B.esp"};
        QTest::newRow("missing masters are passed over")
            << QStringList{"FalloutNV.esm|m|", "A.esp||Gone.esm", "B.esp||"} << none
            << QStringList{"FalloutNV.esm", "A.esp", "B.esp"} << none;
        // Z.esm stays before M.esm, and the inactive B.esp stays between two active plugins:
        // neither the name nor being active decides a tie.
        QTest::newRow("ties keep today's order, not the alphabet")
            << QStringList{"FalloutNV.esm|m|", "Z.esm|m|", "M.esm|m|", "Q.esp|a|", "B.esp||", "K.esp|a|"} << none
            << QStringList{"FalloutNV.esm", "Z.esm", "M.esm", "Q.esp", "B.esp", "K.esp"} << none;
        // Needs D.esp goes directly after D.esp and not to the end: as soon as its master is
        // placed, its old position puts it ahead of E.esp again.
        QTest::newRow("only what must move moves")
            << QStringList{"FalloutNV.esm|m|", "A.esp||", "B.esp||", "Needs D.esp||D.esp", "C.esp||", "D.esp||",
                           "E.esp||"}
            << none << QStringList{"FalloutNV.esm", "A.esp", "B.esp", "C.esp", "D.esp", "Needs D.esp", "E.esp"}
            << QStringList{"C.esp", "D.esp"};
        // Broken.esp is third before and after. M.esm passes it to join the masters, and A.esp
        // goes behind it because of the rule, so only M.esm is reported as moved.
        QTest::newRow("a header that cannot be read keeps its place")
            << QStringList{"FalloutNV.esm|m|", "A.esp||", "Broken.esp|d|", "M.esm|m|", "B.esp||M.esm"} << QStringList{"A.esp>Broken.esp"}
            << QStringList{"FalloutNV.esm", "M.esm", "Broken.esp", "A.esp", "B.esp"} << QStringList{"M.esm"};
    }

    // "Load after…" offers no plugin that loads first anyway.
    void worth_loading_after_data()
    {
        QTest::addColumn<QStringList>("plugins");
        QTest::addColumn<QString>("plugin");
        QTest::addColumn<QStringList>("offered");
        const QStringList order{"FalloutNV.esm|m|",     "DeadMoney.esm|m|FalloutNV.esm", "Base.esm|m|FalloutNV.esm",
                                "Other.esm|m|",          "Lib.esp||Base.esm",             "Patch.esp||Lib.esp,Gone.esm",
                                "Free.esp||",            "Later.esp||"};
        // Lib.esp is a master of Patch.esp and Base.esm a master of Lib.esp, so both load first
        // already. Other.esm is left out because of its master flag alone, although Patch.esp does
        // not need it.
        QTest::newRow("a plugin: not its masters, theirs, the official ones or masters")
            << order << "Patch.esp" << QStringList{"Free.esp", "Later.esp"};
        // Between two masters that are not official the order is open, so Other.esm is offered.
        // Lib.esp is offered too, although it has Base.esm as its own master.
        QTest::newRow("a master: the other masters, and every plugin")
            << order << "Base.esm" << QStringList{"Other.esm", "Lib.esp", "Patch.esp", "Free.esp", "Later.esp"};
        // The master is written B.ESP and the plugin is named B.esp; they must count as the same
        // one, or B.esp would be offered.
        QTest::newRow("in any case") << QStringList{"FalloutNV.esm|m|", "a.esp||B.ESP", "B.esp||", "C.esp||"} << "a.esp"
                                     << QStringList{"C.esp"};
    }

    void worth_loading_after()
    {
        QFETCH(QStringList, plugins);
        QFETCH(QString, plugin);
        const LoadOrder order = order_of(plugins);
        // The namespace is needed because this test method has the same name and would hide the
        // function.
        QTEST(ozmarel::worth_loading_after(order, order.index_of(plugin)), "offered");
    }

    void sort()
    {
        QFETCH(QStringList, plugins);
        QFETCH(QStringList, rules);
        LoadOrder order = order_of(plugins);
        // Taken before the sort, which changes the order in place.
        const QStringList active = order.active_names();
        const auto sorted = sort_load_order(order, rules_of(rules));
        QVERIFY2(sorted.ok(), qPrintable(sorted.error()));
        QTEST(order.names(), "sorted");
        QTEST(sorted->moved, "moved");
        // The flag and the list must agree: a change is reported exactly when at least one plugin
        // is named as moved.
        QCOMPARE(sorted->changed, !sorted->moved.isEmpty());
        // The player is told how many plugins moved, and which.
        const int count = int(sorted->moved.size());
        // Only the start is compared, because notes on unreadable plugins may follow. For the row
        // with Broken.esp the summary has to begin "Sorted: moved 1 plugin: M.esm."
        if (count > 0)
            QVERIFY2(sorted->summary().startsWith(QString("Sorted: moved %1 %2: %3.")
                                                      .arg(count)
                                                      .arg(count == 1 ? "plugin" : "plugins")
                                                      .arg(sorted->moved.join(", "))),
                     qPrintable(sorted->summary()));
        const QStringList still_active = order.active_names();
        // Compared as sets, since sorting may change the sequence of the active plugins but not
        // which ones are active.
        QCOMPARE(QSet<QString>(still_active.begin(), still_active.end()), QSet<QString>(active.begin(), active.end()));
        // Sorting a sorted order changes nothing.
        const QStringList once = order.names();
        const auto again = sort_load_order(order, rules_of(rules));
        QVERIFY(again.ok() && !again->changed && again->moved.isEmpty());
        QCOMPARE(order.names(), once);
    }

    void unreadable_plugins_are_reported()
    {
        LoadOrder order = order_of({"FalloutNV.esm|m|", "Broken.esp|d|", "A.esp||"});
        const auto sorted = sort_load_order(order);
        QVERIFY(sorted.ok());
        QCOMPARE(sorted->notes(), QStringList{"Kept in place, because its header cannot be read: Broken.esp: the "
                                              "plugin's header is damaged: the file is shorter than a record header"});
        // The note has to reach the player even when nothing moved, so it follows the sentence
        // saying so.
        QCOMPARE(sorted->summary(), "The load order is sorted already; nothing changed. " + sorted->notes().first());
    }

    void cycles_data()
    {
        QTest::addColumn<QStringList>("plugins");
        QTest::addColumn<QStringList>("rules");
        QTest::addColumn<QString>("error");
        // The start shared by all the messages. After it come the plugins of the cycle in today's
        // order, then in brackets one reason for each link between them.
        const QString cannot = "Cannot sort the load order, because these plugins must each load before the other: ";
        QTest::newRow("through a rule") << QStringList{"FalloutNV.esm|m|", "B.esp||", "A.esp||B.esp"}
                                        << QStringList{"B.esp>A.esp"}
                                        << cannot + "B.esp, A.esp (a rule of yours loads B.esp after A.esp; "
                                                    "A.esp has B.esp as a master)";
        // D.esp takes no part in the cycle, so the message must not name it.
        QTest::newRow("through masters alone")
            << QStringList{"FalloutNV.esm|m|", "A.esp||C.esp", "B.esp||A.esp", "C.esp||B.esp", "D.esp||"} << QStringList{}
            << cannot + "A.esp, B.esp, C.esp (A.esp has C.esp as a master; B.esp has A.esp as a master; "
                        "C.esp has B.esp as a master)";
        // No plugin has the other as a master here: the cycle closes only because plugins with the
        // master flag load before those without it.
        QTest::newRow("a rule against the master flag")
            << QStringList{"FalloutNV.esm|m|", "M.esm|m|", "A.esp||"} << QStringList{"M.esm>A.esp"}
            << cannot + "M.esm, A.esp (a rule of yours loads M.esm after A.esp; M.esm is a master and A.esp is "
                        "not, and masters load first)";
        QTest::newRow("a master flag against a master")
            << QStringList{"FalloutNV.esm|m|", "Flagged.esm|m|Plain.esp", "Plain.esp||"} << QStringList{}
            << cannot + "Flagged.esm, Plain.esp (Flagged.esm has Plain.esp as a master; Flagged.esm is a master "
                        "and Plain.esp is not, and masters load first)";
        // Both are bound by the first place of FalloutNV.esm, not by the master flag, and the
        // message has to give that as the reason.
        QTest::newRow("a rule before the game's master")
            << QStringList{"FalloutNV.esm|m|", "A.esp||"} << QStringList{"FalloutNV.esm>A.esp"}
            << cannot + "FalloutNV.esm, A.esp (a rule of yours loads FalloutNV.esm after A.esp; FalloutNV.esm "
                        "always loads first)";
    }

    void cycles()
    {
        QFETCH(QStringList, plugins);
        QFETCH(QStringList, rules);
        LoadOrder order = order_of(plugins);
        const QStringList before = order.names();
        const auto sorted = sort_load_order(order, rules_of(rules));
        QVERIFY(!sorted.ok());
        QTEST(sorted.error(), "error");
        // A sort that fails must leave the order as it was, not half sorted.
        QCOMPARE(order.names(), before);
    }

    // 1,000 plugins, 2,000 master links and 100 rules, in an order that breaks many of them.
    void a_thousand_plugins()
    {
        QStringList described{"FalloutNV.esm|m|"};
        QList<LoadAfterRule> rules;
        // Counting down puts high numbers first, while the masters and rules below point to lower
        // ones, so most plugins start out ahead of what they need.
        for (int i = 999; i >= 1; --i) {
            const bool master = i % 8 == 0;
            const QString name = QString("P%1.%2").arg(i, 4, 10, QChar('0')).arg(master ? "esm" : "esp");
            // Masters among the plugins below it of its own kind or masters: earlier numbers.
            const auto earlier = [&](int k) {
                // The remainder is always below i, so links only lead to lower numbers and cannot
                // form a cycle. For i = 10 the two masters are 3 and 6, P0003.esp and P0006.esp; a
                // remainder of 0 stands for the game's master, as with i = 13 and k = 1.
                const int j = (i * 7 + k * 13) % i;
                const bool m = j % 8 == 0;
                return j == 0 ? QString("FalloutNV.esm") : QString("P%1.%2").arg(j, 4, 10, QChar('0')).arg(m ? "esm" : "esp");
            };
            QStringList masters{earlier(1), earlier(2)};
            // A master that needed an .esp without the flag would be a cycle, as in the rows
            // above. Naming the same master twice also shows that a repeated link does no harm.
            if (master)
                masters = QStringList{"FalloutNV.esm", "FalloutNV.esm"}; // masters need nothing but the game's
            described << name + (master ? "|m|" : "||") + masters.join(',');
            // The rule points to the number just below, so it agrees with the direction of the
            // master links: P0010.esp loads after P0009.esp. That number ends in 9 and is never a
            // multiple of 8, so its plugin is always an .esp.
            if (i % 10 == 0 && !master)
                rules.append({name, QString("P%1.esp").arg(i - 1, 4, 10, QChar('0'))});
        }
        LoadOrder order = order_of(described);
        const auto sorted = sort_load_order(order, rules);
        QVERIFY2(sorted.ok(), qPrintable(sorted.error()));
        QVERIFY(sorted->changed);
        // The game's master and the 999 generated plugins: none may be lost or doubled by the
        // sort.
        QCOMPARE(int(order.plugins.size()), 1000);
        // Many orders would satisfy the constraints, so they are checked one by one instead of
        // against a fixed list.
        QCOMPARE(first_broken(order, rules), QString());
        QVERIFY(!sort_load_order(order, rules)->changed);
    }
};

OZMAREL_TEST_MAIN(TestLoadOrderSort)

} // namespace tst_load_order_sort

#include "tst_load_order_sort.moc"
