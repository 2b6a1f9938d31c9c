#!/usr/bin/env python3
"""Writes the benchmark inputs into a folder, the same bytes on every run.

    fixtures.py archives DIR   texture_pack.zip, big_member.zip, stored.zip, many_files.zip,
                               small_files.zip
    fixtures.py seven_zip DIR  solid.7z: LZMA2, solid, 64 MiB dictionary (needs the 7z tool)
    fixtures.py fomod_7z DIR   fomod.7z: about 280 MB, solid, with a FOMOD installer of 40
                               options and 20 images; fomod_choices.json picks every option
    fixtures.py fomod_7z_late DIR  fomod_late.7z: the same mod with its installer and its
                               images at the end of the stream
    fixtures.py settings DIR   settings_1k.json, settings_10k.json, settings_100k.json
    fixtures.py download FILE  1 GiB that is not a ZIP archive (see bench/run)
"""
import json
import os
import random
import shutil
import subprocess
import sys
import zipfile

MIB = 1 << 20
WORDS = ("texture normal specular armor power leather vault brotherhood courier mojave "
         "strip legion ranger caravan radiation stimpak plasma laser rifle pistol helmet "
         "gloves boots mesh skeleton weight lod distant water rock sand dust sunset").split()


def text_block(rng, size):
    """Readable ini/xml-like lines: compresses to about a third, as text in mods does."""
    lines = []
    total = 0
    while total < size:
        key = "_".join(rng.choice(WORDS) for _ in range(rng.randint(1, 3)))
        value = " ".join(rng.choice(WORDS) for _ in range(rng.randint(1, 6)))
        line = f"{key}{rng.randint(0, 9999)} = {value} {rng.random():.6f}\n"
        lines.append(line)
        total += len(line)
    return "".join(lines).encode()[:size]


# Every byte reduced to its low nibble: about half of it survives deflate, like
# uncompressed meshes and sounds.
HALF_TABLE = bytes(b & 0x0F for b in range(256))


def half_compressible(rng, size):
    return rng.randbytes(size).translate(HALF_TABLE)


def texture_pack(path, rng):
    """About 3,000 files and 300 MB of deflate in nested folders."""
    folders = [f"{top}/{group}/{rng.choice(WORDS)}{n}"
               for top, groups in (("textures", ("armor", "weapons", "landscape", "clutter")),
                                   ("meshes", ("armor", "weapons", "architecture")),
                                   ("sound", ("voice", "fx")))
               for group in groups for n in range(6)]
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED, compresslevel=6) as archive:
        for index in range(3000):
            folder = rng.choice(folders)
            kind = index % 6
            if kind < 3:
                # Textures: already compressed data. Level 0 writes the stored
                # deflate blocks that zlib falls back to for such data anyway,
                # in a fraction of the time.
                name, data = f"{folder}/t{index:04d}.dds", rng.randbytes(rng.randint(60_000, 280_000))
                archive.writestr(name, data, compresslevel=0)
            elif kind < 5:  # meshes
                name, data = f"{folder}/m{index:04d}.nif", half_compressible(rng, rng.randint(20_000, 140_000))
                archive.writestr(name, data)
            else:           # configuration and text
                name, data = f"{folder}/c{index:04d}.xml", text_block(rng, rng.randint(1_000, 20_000))
                archive.writestr(name, data)


def small_files(path, rng):
    """12,000 files of real-world sizes (a few hundred bytes to a few hundred KB,
    most of them a few KB) in 400 folders: scripts, configuration, icons and
    small meshes, as interface and script-extender mods ship them."""
    folders = [f"{top}/{rng.choice(WORDS)}{n}" for top in ("menus", "textures/interface", "meshes/clutter", "nvse")
               for n in range(100)]
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED, compresslevel=6) as archive:
        for index in range(12_000):
            size = min(400_000, max(200, int(rng.lognormvariate(8.2, 1.1))))
            kind = index % 4
            if kind < 2:
                name, data = f"f{index:05d}.xml", text_block(rng, size)
            elif kind == 2:
                name, data = f"m{index:05d}.nif", half_compressible(rng, size)
            else:
                name, data = f"i{index:05d}.dds", rng.randbytes(size)
            archive.writestr(f"{rng.choice(folders)}/{name}", data)


def big_member(path, rng):
    """One member of 1 GiB of text-like data, made of slices of a 4 MiB pool.
    Level 1 keeps the generation short; inflating costs the same at any level."""
    pool = text_block(rng, 4 * MIB)
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED, compresslevel=1) as archive:
        with archive.open("textures/big/landscape.dds", "w", force_zip64=True) as member:
            written = 0
            while written < 1024 * MIB:
                pieces = []
                for _ in range(256):
                    start = rng.randrange(0, len(pool) - 4096)
                    pieces.append(pool[start:start + 4096])
                chunk = b"".join(pieces)
                member.write(chunk)
                written += len(chunk)


def stored(path, rng):
    """Members kept without compression, as many BSA-carrying archives do."""
    with zipfile.ZipFile(path, "w", zipfile.ZIP_STORED) as archive:
        for index in range(120):
            size = rng.randint(MIB, 6 * MIB)
            archive.writestr(f"archives/part{index // 20}/pack{index:03d}.bsa", rng.randbytes(size))


SEVEN_ZIP_DICTIONARY_MIB = 64


def seven_zip_solid(path, rng):
    """About 90 MB in nested folders, packed by the 7z tool as one solid LZMA2
    block with a 64 MiB dictionary, as large mods are released: sounds and
    textures already compressed, meshes that repeat themselves, text. Level 1
    keeps the packing short; unpacking costs about the same at any level."""
    source = path + ".source"
    shutil.rmtree(source, ignore_errors=True)
    text = text_block(rng, 4 * MIB)
    meshes = half_compressible(rng, 8 * MIB)
    for index in range(600):
        folder = os.path.join(source, rng.choice(("meshes", "sound", "textures")), rng.choice(WORDS))
        os.makedirs(folder, exist_ok=True)
        size = rng.randint(60_000, 360_000)
        if index % 3 == 0:
            name, data = f"s{index:04d}.ogg", rng.randbytes(size)
        elif index % 3 == 1:
            starts = [rng.randrange(0, len(meshes) - 8192) for _ in range(size // 8192 + 1)]
            name, data = f"m{index:04d}.nif", b"".join(meshes[s:s + 8192] for s in starts)[:size]
        else:
            start = rng.randrange(0, len(text) - 65536)
            name, data = f"c{index:04d}.xml", text[start:start + size // 6]
        with open(os.path.join(folder, name), "wb") as file:
            file.write(data)
    subprocess.run(["7z", "a", "-bd", "-y", "-m0=LZMA2", f"-md={SEVEN_ZIP_DICTIONARY_MIB}m", "-ms=on", "-mx=1",
                    path, "."], cwd=source, check=True, stdout=subprocess.DEVNULL)
    shutil.rmtree(source)


FOMOD_GROUPS = ("Armor", "Weapons", "Landscape", "Clutter")
FOMOD_OPTIONS_PER_GROUP = 10


def fomod_option(group, number):
    return f"{group} set {number:02d}"


def fomod_config(images, options_folder):
    """Four steps of one group of ten options each; the first twenty options
    show an image. Each option installs its folder (under options_folder) into Data."""
    steps = []
    for group in FOMOD_GROUPS:
        plugins = []
        for number in range(1, FOMOD_OPTIONS_PER_GROUP + 1):
            name = fomod_option(group, number)
            image = f'<image path="{images.pop(0)}"/>' if images else ""
            plugins.append(f'<plugin name="{name}"><description>{name}: textures and meshes.</description>{image}'
                           f'<files><folder source="{options_folder}\\{group.lower()}\\{number:02d}" destination=""/></files>'
                           '<typeDescriptor><type name="Optional"/></typeDescriptor></plugin>')
        steps.append(f'<installStep name="{group}"><optionalFileGroups order="Explicit">'
                     f'<group name="{group} sets" type="SelectAny"><plugins order="Explicit">{"".join(plugins)}'
                     '</plugins></group></optionalFileGroups></installStep>')
    return ('<?xml version="1.0" encoding="utf-8"?>\n<config xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" '
            'xsi:noNamespaceSchemaLocation="http://qconsulting.ca/fo3/ModConfig5.0.xsd">'
            '<moduleName>Mojave Texture Overhaul</moduleName><moduleImage path="fomod\\images\\header.jpg"/>'
            '<requiredInstallFiles><folder source="core" destination=""/></requiredInstallFiles>'
            f'<installSteps order="Explicit">{"".join(steps)}</installSteps></config>\n')


def fomod_seven_zip(path, rng, installer_last=False):
    """A texture overhaul released as one solid 7z of about 280 MB, as 7-Zip packs
    a mod folder of core/, fomod/ and options/ (entries in the order of their
    paths): 40 options of textures and meshes and a FOMOD installer whose first
    20 options show an image. Textures and images are already compressed data.
    With installer_last the options' folder is extras/, which sorts before
    fomod/: the installer and its images then come last in the stream, so
    nothing can be placed before the whole stream was decoded."""
    options_folder = "extras" if installer_last else "options"
    source = path + ".source"
    shutil.rmtree(source, ignore_errors=True)

    def write(relative, data):
        full = os.path.join(source, relative)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "wb") as file:
            file.write(data)

    meshes = half_compressible(rng, 8 * MIB)
    write("core/MojaveTextureOverhaul.esp", rng.randbytes(40_000))
    write("core/textures/interface/logo.dds", rng.randbytes(500_000))
    images = [f"fomod\\images\\option{n:02d}.jpg" for n in range(1, 21)]
    for image in ["fomod\\images\\header.jpg"] + images:
        write(image.replace("\\", "/"), rng.randbytes(rng.randint(60_000, 240_000)))
    write("fomod/info.xml", b'<?xml version="1.0" encoding="utf-8"?>\n<fomod><Name>Mojave Texture Overhaul</Name>'
          b'<Author>Courier Six</Author><Version>2.1</Version></fomod>\n')
    write("fomod/ModuleConfig.xml", fomod_config(images, options_folder).encode())
    for group in FOMOD_GROUPS:
        for number in range(1, FOMOD_OPTIONS_PER_GROUP + 1):
            folder = f"{options_folder}/{group.lower()}/{number:02d}"
            for index in range(5):
                write(f"{folder}/textures/{group.lower()}/{rng.choice(WORDS)}{number:02d}/t{index}.dds",
                      rng.randbytes(rng.randint(900_000, 1_700_000)))
            start = rng.randrange(0, len(meshes) - 2 * MIB)
            write(f"{folder}/meshes/{group.lower()}/{rng.choice(WORDS)}{number:02d}/m.nif",
                  meshes[start:start + rng.randint(MIB, 2 * MIB)])
    subprocess.run(["7z", "a", "-bd", "-y", "-m0=LZMA2", f"-md={SEVEN_ZIP_DICTIONARY_MIB}m", "-ms=on", "-mx=1",
                    path, "."], cwd=source, check=True, stdout=subprocess.DEVNULL)
    shutil.rmtree(source)
    choices = [{"step": group, "group": f"{group} sets",
                "plugins": [fomod_option(group, n) for n in range(1, FOMOD_OPTIONS_PER_GROUP + 1)]}
               for group in FOMOD_GROUPS]
    with open(os.path.join(os.path.dirname(path), "fomod_choices.json"), "w") as file:
        json.dump(choices, file, indent=2)


def many_files(path, rng):
    """20,000 small files in 100 folders: a mod whose uninstallation is timed."""
    with zipfile.ZipFile(path, "w", zipfile.ZIP_STORED) as archive:
        for index in range(20_000):
            archive.writestr(f"textures/many/set{index // 200:03d}/t{index:05d}.dds",
                             rng.randbytes(rng.randint(1_000, 8_000)))


def many_mods(folder, rng):
    """50 mods of 400 small files each, 20,000 in all: the mods a profile switch turns off and on."""
    os.makedirs(folder, exist_ok=True)
    for mod in range(50):
        with zipfile.ZipFile(os.path.join(folder, f"mod_{mod:02d}.zip"), "w", zipfile.ZIP_STORED) as archive:
            for index in range(400):
                archive.writestr(f"textures/mod{mod:02d}/set{index // 100}/t{index:03d}.dds",
                                 rng.randbytes(rng.randint(1_000, 4_000)))


def settings_file(path, count):
    rng = random.Random(count)
    mods = [{"name": f"{rng.choice(WORDS).title()} {rng.choice(WORDS).title()} {n}.zip",
             "file": f"/home/courier/Downloads/mods/{rng.choice(WORDS)}-{n}-{rng.randint(1, 99999)}.zip",
             "date": f"20{rng.randint(10, 24)}-{rng.randint(1, 12):02d}-{rng.randint(1, 28):02d} "
                     f"{rng.randint(0, 23):02d}:{rng.randint(0, 59):02d}"}
            for n in range(count)]
    with open(path, "w") as file:
        json.dump({"mods": mods, "fnv_path": "/home/courier/Games/Fallout New Vegas"}, file, indent=2)


def not_a_zip(path):
    """1 GiB of pseudo-random bytes with no ZIP directory: installing it fails
    at once, right after the download."""
    block = random.Random(7).randbytes(MIB).replace(b"PK", b"pk")
    with open(path, "wb") as file:
        for _ in range(1024):
            file.write(block)


def main():
    what, target = sys.argv[1], sys.argv[2]
    if what == "archives":
        jobs = {"texture_pack": texture_pack, "big_member": big_member, "stored": stored, "many_files": many_files,
                "small_files": small_files}
        only = sys.argv[3:] or list(jobs)
        for seed, (name, make) in enumerate(jobs.items()):
            if name in only:
                make(os.path.join(target, name + ".zip"), random.Random(seed))
    elif what == "many_mods":
        many_mods(target, random.Random(11))
    elif what == "seven_zip":
        seven_zip_solid(os.path.join(target, "solid.7z"), random.Random(3))
    elif what == "fomod_7z":
        fomod_seven_zip(os.path.join(target, "fomod.7z"), random.Random(5))
    elif what == "fomod_7z_late":
        fomod_seven_zip(os.path.join(target, "fomod_late.7z"), random.Random(5), installer_last=True)
    elif what == "settings":
        for label, count in (("1k", 1_000), ("10k", 10_000), ("100k", 100_000)):
            settings_file(os.path.join(target, f"settings_{label}.json"), count)
    elif what == "download":
        not_a_zip(target)
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
