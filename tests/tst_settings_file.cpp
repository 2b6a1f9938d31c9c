#include "settings/settings_file.h"
#include "support/folder_tree.h"
#include "support/test_main.h"

class SettingsFileTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void smallest_file_has_four_lines()
    {
        QCOMPARE(settings_to_bytes({}, std::nullopt),
                 QByteArray("{\n  \"mods\": [],\n  \"fnv_path\": null\n}"));
    }
};

OZMAREL_TEST_MAIN(SettingsFileTest)
#include "tst_settings_file.moc"
