/*
 * Adds a settings file and executables to the folders that make_fake_game describes. The
 * executables come from build_pe, given a shape that sets their version and address flag. Writing
 * goes through write_file, so missing parent folders are created on the way, and a failed write
 * stops the remaining ones.
 */
#include "support/game_setup.h"

#include "support/folder_tree.h"
#include "support/pe_builder.h"

QString game_ini_folder(const FakeGame &game)
{
    // This lies under Documents, apart from the plugins folder under AppData, so writing the
    // settings in a game made without a prefix does not create the plugins folder.
    return game.library + QStringLiteral("/steamapps/compatdata/22380/pfx/drive_c/users/steamuser/Documents/My Games/FalloutNV");
}

QString write_game_ini(const FakeGame &game, const QByteArray &text)
{
    const QString path = game_ini_folder(game) + QStringLiteral("/Fallout.ini");
    return write_file(path, text) ? path : QString();
}

QByteArray typical_game_ini(const QByteArray &line_end)
{
    QByteArray text = "[General]\n"
                      "SStartingCons=7\n"
                      "SStartingCell=\n"
                      "[Display]\n"
                      "bFull Screen=1\n"
                      "iSize W=1920\n"
                      "[Archive]\n"
                      "SInvalidationFile=ArchiveInvalidation.txt\n"
                      "iRetainFilenameOffsetTable=1\n"
                      "bCheckRuntimeCollisions=0\n"
                      "bInvalidateOlderFiles=0\n"
                      "bUseArchives=1\n"
                      "SArchiveList=Fallout - Textures.bsa, Fallout - Textures2.bsa, Fallout - Meshes.bsa, "
                      "Fallout - Voices1.bsa, Fallout - Sound.bsa, Fallout - Misc.bsa\n"
                      "[Fonts]\n"
                      "sFontFile_1=Textures\\Fonts\\Glow_Monofonto_Large.fnt\n";
    // The text above uses bare line feeds, so a single replacement gives uniform line ends without
    // doubling a carriage return.
    return text.replace("\n", line_end);
}

bool write_game_executable(const FakeGame &game, bool large_address_aware, bool backup)
{
    PeShape shape;
    shape.large_address_aware = large_address_aware;
    shape.file_version = QStringLiteral("1, 4, 0, 525");
    if (!write_file(game.game_folder + QStringLiteral("/FalloutNV.exe"), build_pe(shape)))
        return false;
    // The backup reuses the version but has the flag cleared, whatever the main executable was
    // given.
    shape.large_address_aware = false;
    return !backup || write_file(game.game_folder + QStringLiteral("/FalloutNV_backup.exe"), build_pe(shape));
}

bool write_script_extender(const FakeGame &game, const QString &version)
{
    PeShape shape;
    shape.file_version = version;
    const QString folder = game.game_folder;
    // The version goes into the middle file alone; the two loaders get a default shape.
    return write_file(folder + QStringLiteral("/nvse_loader.exe"), build_pe(PeShape{}))
           && write_file(folder + QStringLiteral("/nvse_1_4.dll"), build_pe(shape))
           && write_file(folder + QStringLiteral("/nvse_steam_loader.dll"), build_pe(PeShape{}));
}
