#!/usr/bin/env python3
"""Runs every comparison of bench/run and prints one `name: value` line per figure.

    measure.py BENCH_BIN_DIR WORK_DIR [STEP...]

STEP is any of fixtures, extract, seven_zip, install, settings, startup, download,
queue, uninstall, switch, changes, probes, sort and archives; all of them when none is named (bench/run fixtures
seven_zip measures 7z alone).

Each contender runs ROUNDS times, alternating with the others on the same input;
the best (shortest) time of each counts. Peak memory is the largest resident set
size any of our runs reached (getrusage of the finished child).
"""
import json
import os
import shutil
import signal
import subprocess
import sys
import time

from fixtures import SEVEN_ZIP_DICTIONARY_MIB

ROUNDS = 5
HERE = os.path.dirname(os.path.abspath(__file__))
ARCHIVES = ("texture_pack", "big_member", "stored", "small_files")
MOD_ID = "4242"


class Run:
    def __init__(self, seconds, peak_kib, code, output, until_seconds=None):
        self.seconds, self.peak_kib, self.code, self.output = seconds, peak_kib, code, output
        self.until_seconds = until_seconds


def timed(command, env=None, cwd=None, until=None):
    """Wall time of the whole child process, and its peak resident set size;
    with until, also the time at which the child printed the first line that
    starts with it."""
    with open(os.devnull, "rb") as stdin:
        started = time.perf_counter()
        child = subprocess.Popen(command, env=env, cwd=cwd, stdin=stdin,
                                 stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        until_seconds = None
        try:
            lines = []
            for line in child.stdout:
                if until_seconds is None and until is not None and line.startswith(until):
                    until_seconds = time.perf_counter() - started
                lines.append(line)
            output = b"".join(lines)
            _, status, usage = os.wait4(child.pid, 0)
        except BaseException:
            # Interrupted: nothing may go on writing into the folder being removed.
            child.kill()
            child.wait()
            raise
        seconds = time.perf_counter() - started
    child.returncode = os.waitstatus_to_exitcode(status)
    return Run(seconds, usage.ru_maxrss, child.returncode, output.decode(errors="replace"), until_seconds)


def must(run, what):
    if run.code != 0:
        sys.exit(f"{what} failed ({run.code}):\n{run.output}")
    return run


def fresh_folder(path):
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)
    # Writeback left over from the previous run must not land in this one.
    os.sync()


def tree_sizes(root):
    sizes = {}
    for folder, _, files in os.walk(root):
        for name in files:
            path = os.path.join(folder, name)
            sizes[os.path.relpath(path, root)] = os.path.getsize(path)
    return sizes


def make_fixtures(work, only):
    """The inputs of the steps in only."""
    maker = [sys.executable, os.path.join(HERE, "fixtures.py")]
    jobs = []
    if "extract" in only:
        jobs += [maker + ["archives", work, name] for name in ARCHIVES]
    if "seven_zip" in only:
        jobs.append(maker + ["seven_zip", work])
    if "install" in only:
        jobs.append(maker + ["fomod_7z", work])
        jobs.append(maker + ["fomod_7z_late", work])
        if "extract" not in only:
            jobs.append(maker + ["archives", work, "texture_pack"])
    if "settings" in only or "startup" in only:
        jobs.append(maker + ["settings", work])
    if "download" in only or "queue" in only:
        jobs.append(maker + ["download", os.path.join(work, "served.zip")])
    # Two at a time: the machine this runs on may have no more cores than that.
    running = []
    try:
        for job in jobs:
            running.append(subprocess.Popen(job))
            if len(running) == 2 and running.pop(0).wait() != 0:
                sys.exit("making the fixtures failed")
        while running:
            if running.pop(0).wait() != 0:
                sys.exit("making the fixtures failed")
    finally:
        for child in running:
            child.kill()
            child.wait()


def extraction(bench, work, figures):
    out = os.path.join(work, "out")
    peak = 0
    for archive in ARCHIVES:
        path = os.path.join(work, archive + ".zip")
        contenders = {
            "ours": [bench, "extract", path, out],
            "bsdtar": ["bsdtar", "-xf", path, "-C", out],
            "unzip": ["unzip", "-o", "-q", path, "-d", out],
        }
        best = {name: float("inf") for name in contenders}
        for round_ in range(ROUNDS):
            for name, command in contenders.items():
                fresh_folder(out)
                run = must(timed(command), f"{name} extracting {archive}")
                best[name] = min(best[name], run.seconds)
                if name == "ours" and archive == "big_member":
                    peak = max(peak, run.peak_kib)
                if round_ == 0:
                    check_same_tree(archive, name, out, contenders, work)
        shutil.rmtree(out, ignore_errors=True)
        figures.ratio(f"extract_vs_bsdtar_{archive}", best["ours"] / best["bsdtar"])
        figures.ratio(f"extract_vs_unzip_{archive}", best["ours"] / best["unzip"])
        for name, seconds in best.items():
            figures.detail(f"extract_seconds_{archive}_{name}", seconds)
    figures.detail("extract_peak_rss_mib", peak / 1024)


def seven_zip_extraction(bench, work, figures):
    """One solid LZMA2 block with a 64 MiB dictionary, decoded as a stream, against
    the 7z tool and bsdtar; our peak memory against that dictionary."""
    path = os.path.join(work, "solid.7z")
    out = os.path.join(work, "out")
    contenders = {
        "ours": [bench, "extract", path, out],
        "7z": ["7z", "x", "-y", "-bd", "-o" + out, path],
        "bsdtar": ["bsdtar", "-xf", path, "-C", out],
    }
    best = {name: float("inf") for name in contenders}
    peak = 0
    for round_ in range(ROUNDS):
        for name, command in contenders.items():
            fresh_folder(out)
            run = must(timed(command), f"{name} extracting solid.7z")
            best[name] = min(best[name], run.seconds)
            if name == "ours":
                peak = max(peak, run.peak_kib)
            if round_ == 0:
                check_same_tree("solid_7z", name, out, contenders, work)
    shutil.rmtree(out, ignore_errors=True)
    figures.ratio("extract_vs_7z_solid_7z", best["ours"] / best["7z"])
    figures.ratio("extract_vs_bsdtar_solid_7z", best["ours"] / best["bsdtar"])
    for name, seconds in best.items():
        figures.detail(f"extract_seconds_solid_7z_{name}", seconds)
    figures.detail("extract_solid_7z_peak_rss_mib", peak / 1024)
    figures.detail("extract_solid_7z_peak_rss_above_dictionary_mib", peak / 1024 - SEVEN_ZIP_DICTIONARY_MIB)


def installation(bench, work, figures):
    """What the player waits for: `ozmarel-bench install` from its start to the
    "Installed" status (the moment the window shows Success: the files are in
    place, the record saved), against unpacking the same archive with another
    tool. The solid 7z carries a FOMOD installer (40 options, 20 images)
    answered with every option, so the same files land (goal at most 1.1 of
    `7z x`), once with the installer ahead of most of the stream and once with
    it and its images at the end; the texture pack ZIP goes straight into Data (goal at most 0.5 of
    `bsdtar`). The process itself ends once the archive's MD5, which goes on
    at idle priority after the installation, is kept: that time is a detail."""
    home = os.path.join(work, "home_install")
    game = os.path.join(home, "game")
    out = os.path.join(work, "out")
    env = dict(os.environ, HOME=home)
    choices = os.path.join(work, "fomod_choices.json")
    cases = (("fomod_7z", os.path.join(work, "fomod.7z"), ["--choices", choices],
              lambda path: ["7z", "x", "-y", "-bd", "-o" + out, path], "7z"),
             ("fomod_7z_late", os.path.join(work, "fomod_late.7z"), ["--choices", choices],
              lambda path: ["7z", "x", "-y", "-bd", "-o" + out, path], "7z"),
             ("texture_pack", os.path.join(work, "texture_pack.zip"), [],
              lambda path: ["bsdtar", "-xf", path, "-C", out], "bsdtar"))
    for case, archive, arguments, theirs, tool in cases:
        best = {"ours": float("inf"), tool: float("inf"), "ours_process": float("inf")}
        for round_ in range(ROUNDS):
            fresh_folder(home)
            os.makedirs(os.path.join(game, "Data"))
            os.makedirs(os.path.join(home, ".config"))
            with open(os.path.join(home, ".config", "ozmarel.json"), "w") as file:
                json.dump({"mods": [], "fnv_path": game}, file, indent=2)
            os.sync()
            ours = must(timed([bench, "install", archive] + arguments, env=env, until=b"Status: Installed "),
                        f"installing {case}")
            if ours.until_seconds is None:
                sys.exit(f"installing {case} printed no Installed status:\n{ours.output}")
            best["ours"] = min(best["ours"], ours.until_seconds)
            best["ours_process"] = min(best["ours_process"], ours.seconds)
            fresh_folder(out)
            other = must(timed(theirs(archive)), f"{tool} unpacking {case}")
            best[tool] = min(best[tool], other.seconds)
            if round_ == 0:
                check_same_files(case, os.path.join(game, "Data"), out)
        shutil.rmtree(home, ignore_errors=True)
        shutil.rmtree(out, ignore_errors=True)
        figures.ratio(f"install_vs_{tool}_{case}", best["ours"] / best[tool])
        for name, seconds in best.items():
            figures.detail(f"install_seconds_{case}_{name}", seconds)


def check_same_files(case, data, out):
    """The installation wrote the bytes the other tool unpacked, its installer
    and its folders above Data aside."""
    ours = sorted(tree_sizes(data).values())
    theirs = sorted(size for path, size in tree_sizes(out).items() if not path.startswith("fomod" + os.sep))
    if ours != theirs:
        sys.exit(f"installing {case} wrote {len(ours)} files of {sum(ours)} bytes, "
                 f"unpacking it {len(theirs)} of {sum(theirs)}")


REFERENCE_TREES = {}


def check_same_tree(archive, name, out, contenders, work):
    """Every contender must have written the same files, or the times mean nothing."""
    sizes = tree_sizes(out)
    reference = REFERENCE_TREES.setdefault(archive, sizes)
    if sizes != reference:
        sys.exit(f"{name} extracted {archive} differently from {next(iter(contenders))}")


PYTHON_ROUNDTRIP = """
import json, sys, time
started = time.perf_counter()
with open(sys.argv[1]) as file:
    settings = json.load(file)
with open(sys.argv[2], "w") as file:
    json.dump(settings, file, indent=2)
print(f"{time.perf_counter() - started:.6f}")
"""


def settings(bench, work, figures):
    copy = os.path.join(work, "settings_copy.json")
    per_record = {}
    for label, count in (("1k", 1_000), ("10k", 10_000), ("100k", 100_000)):
        source = os.path.join(work, f"settings_{label}.json")
        best = {"ours": float("inf"), "python": float("inf")}
        for _ in range(ROUNDS):
            # Both report the load plus the save alone, without their own start-up.
            ours = must(timed([bench, "settings-roundtrip", source, copy]), "settings-roundtrip")
            best["ours"] = min(best["ours"], float(ours.output.split()[-1]))
            python = must(timed([sys.executable, "-c", PYTHON_ROUNDTRIP, source, copy]), "python json")
            best["python"] = min(best["python"], float(python.output.split()[-1]))
        per_record[label] = best["ours"] / count
        for name, seconds in best.items():
            figures.detail(f"settings_seconds_{label}_{name}", seconds)
        if label == "100k":
            figures.ratio("settings_100k_vs_python", best["ours"] / best["python"])
    figures.ratio("settings_growth", per_record["100k"] / per_record["1k"])


def startup(bench_dir, work, figures):
    probe = os.path.join(bench_dir, "ozmarel-startup-probe")
    homes = {"empty": os.path.join(work, "home_empty"), "10k": os.path.join(work, "home_10k")}
    for home in homes.values():
        os.makedirs(os.path.join(home, ".config"), exist_ok=True)
    game = os.path.join(homes["10k"], "game")
    os.makedirs(game, exist_ok=True)
    with open(os.path.join(work, "settings_10k.json")) as file:
        records = json.load(file)
    records["fnv_path"] = game
    with open(os.path.join(homes["10k"], ".config", "ozmarel.json"), "w") as file:
        json.dump(records, file, indent=2)
    # Writeback left over from the steps before must not land in a start-up.
    os.sync()
    best = {name: float("inf") for name in homes}
    for _ in range(ROUNDS):
        for name, home in homes.items():
            env = dict(os.environ, HOME=home, QT_QPA_PLATFORM="offscreen",
                       XDG_RUNTIME_DIR=os.path.join(work, "runtime"))
            run = must(timed([probe], env=env), f"start-up with {name} settings")
            best[name] = min(best[name], run.seconds)
    figures.ratio("startup_10k_vs_empty", best["10k"] / best["empty"])
    for name, seconds in best.items():
        figures.detail(f"startup_seconds_{name}", seconds)


def uninstall(bench, work, figures):
    """Installs a mod of 20,000 small files with the tool, then times the tool's
    uninstallation of it against `rm -rf` of the same files, each right after an
    installation. Both delete every file; the uninstallation also reads each one
    to see that it is still the mod's own, and keeps its plan on disk."""
    archive = os.path.join(work, "many_files.zip")
    if not os.path.exists(archive):
        must(timed([sys.executable, os.path.join(HERE, "fixtures.py"), "archives", work, "many_files"]),
             "making many_files.zip")
    home = os.path.join(work, "home_uninstall")
    game = os.path.join(home, "game")
    env = dict(os.environ, HOME=home)

    def install():
        fresh_folder(home)
        os.makedirs(os.path.join(game, "Data"))
        os.makedirs(os.path.join(home, ".config"))
        with open(os.path.join(home, ".config", "ozmarel.json"), "w") as file:
            json.dump({"mods": [], "fnv_path": game}, file, indent=2)
        must(timed([bench, "install", archive], env=env), "installing many_files.zip")

    best = {"ours": float("inf"), "rm": float("inf")}
    for _ in range(ROUNDS):
        install()
        ours = must(timed([bench, "uninstall", "0"], env=env), "uninstalling many_files.zip")
        if os.listdir(os.path.join(game, "Data")) or os.path.exists(os.path.join(game, ".ozmarel")):
            sys.exit(f"the uninstallation left files behind in {game}")
        best["ours"] = min(best["ours"], ours.seconds)
        install()
        rm = must(timed(["rm", "-rf", os.path.join(game, "Data", "textures"), os.path.join(game, ".ozmarel")]), "rm")
        best["rm"] = min(best["rm"], rm.seconds)
    shutil.rmtree(home, ignore_errors=True)
    figures.ratio("uninstall_20k_files_vs_rm", best["ours"] / best["rm"])
    for name, seconds in best.items():
        figures.detail(f"uninstall_seconds_20k_files_{name}", seconds)


def changes(bench, work, figures):
    """Looking for what changed in a game folder of 20,000 placed files (one
    look at each placed file and a walk of Data, as after every tool and at
    every start) against `find` printing every file's inode, size and time."""
    archive = os.path.join(work, "many_files.zip")
    if not os.path.exists(archive):
        must(timed([sys.executable, os.path.join(HERE, "fixtures.py"), "archives", work, "many_files"]),
             "making many_files.zip")
    home = os.path.join(work, "home_changes")
    env = dict(os.environ, HOME=home)
    game = fresh_game(home)
    must(timed([bench, "install", archive], env=env), "installing many_files.zip")
    must(timed([bench, "changes"], env=env), "the first look")
    best = {"ours": float("inf"), "find": float("inf")}
    for _ in range(ROUNDS):
        ours = must(timed([bench, "changes"], env=env), "looking for changes")
        if ours.output.strip():
            sys.exit(f"changes found where there are none: {ours.output[:200]}")
        best["ours"] = min(best["ours"], ours.seconds)
        found = must(timed(["find", os.path.join(game, "Data"), "-printf", "%i %s %T@\\n"]), "find")
        best["find"] = min(best["find"], found.seconds)
    shutil.rmtree(home, ignore_errors=True)
    figures.ratio("changes_20k_files_vs_find", best["ours"] / best["find"])
    for name, seconds in best.items():
        figures.detail(f"changes_seconds_20k_files_{name}", seconds)


def fresh_game(home):
    """A home whose settings name an empty game folder; the game folder."""
    game = os.path.join(home, "game")
    fresh_folder(home)
    os.makedirs(os.path.join(game, "Data"))
    os.makedirs(os.path.join(home, ".config"))
    with open(os.path.join(home, ".config", "ozmarel.json"), "w") as file:
        json.dump({"mods": [], "fnv_path": game}, file, indent=2)
    return game


def switch(bench, work, figures):
    """Switching a mod of 20,000 small files on, against `cp -al` of its kept
    files (goal: at most 3 times as long), and switching between two profiles
    that differ by 50 mods of 400 files each (goal: under 2 s)."""
    archive = os.path.join(work, "many_files.zip")
    if not os.path.exists(archive):
        must(timed([sys.executable, os.path.join(HERE, "fixtures.py"), "archives", work, "many_files"]),
             "making many_files.zip")
    home = os.path.join(work, "home_switch")
    env = dict(os.environ, HOME=home)
    game = fresh_game(home)
    must(timed([bench, "install", archive], env=env), "installing many_files.zip")
    kept = os.path.join(game, ".ozmarel", "mods")
    kept = os.path.join(kept, os.listdir(kept)[0], "Data")
    copy = os.path.join(work, "linked_copy")
    best = {"ours": float("inf"), "cp": float("inf")}
    for _ in range(ROUNDS):
        must(timed([bench, "disable", "0"], env=env), "switching many_files.zip off")
        os.sync()
        ours = must(timed([bench, "enable", "0"], env=env), "switching many_files.zip on")
        best["ours"] = min(best["ours"], ours.seconds)
        shutil.rmtree(copy, ignore_errors=True)
        os.sync()
        best["cp"] = min(best["cp"], must(timed(["cp", "-al", kept, copy]), "cp -al").seconds)
    shutil.rmtree(copy, ignore_errors=True)
    figures.ratio("enable_20k_files_vs_cp_al", best["ours"] / best["cp"])
    for name, seconds in best.items():
        figures.detail(f"enable_seconds_20k_files_{name}", seconds)

    mods = os.path.join(work, "many_mods")
    if not os.path.exists(mods):
        must(timed([sys.executable, os.path.join(HERE, "fixtures.py"), "many_mods", mods]), "making the 50 mods")
    game = fresh_game(home)
    for name in sorted(os.listdir(mods)):
        must(timed([bench, "install", os.path.join(mods, name)], env=env), f"installing {name}")
    must(timed([bench, "profile", "new", "Bare", "--empty"], env=env), "making a profile")
    best = float("inf")
    for _ in range(ROUNDS):
        for target in ("Bare", "Default"):
            os.sync()
            run = must(timed([bench, "profile", "switch", target], env=env), f"switching to {target}")
            best = min(best, run.seconds)
    shutil.rmtree(home, ignore_errors=True)
    figures.detail("profile_switch_seconds_50_mods_20k_files", best)


def make_certificates(work):
    """A certificate authority for this run only, and a certificate for 127.0.0.1."""
    def openssl(*args):
        subprocess.run(["openssl", *args], cwd=work, check=True, capture_output=True)
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.pem",
            "-days", "2", "-subj", "/CN=Ozmarel bench authority")
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", "server.key", "-out", "server.csr",
            "-subj", "/CN=127.0.0.1")
    with open(os.path.join(work, "server.ext"), "w") as file:
        file.write("subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n")
    openssl("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
            "-out", "server.pem", "-days", "2", "-extfile", "server.ext")


def download(bench, work, figures):
    make_certificates(work)
    served = os.path.join(work, "served.zip")
    port_file = os.path.join(work, "port")
    if os.path.exists(port_file):
        os.remove(port_file)
    service = subprocess.Popen([sys.executable, os.path.join(HERE, "https_service.py"),
                                os.path.join(work, "server.pem"), os.path.join(work, "server.key"),
                                served, port_file])
    try:
        compare_downloads(bench, work, served, read_port(port_file), figures)
    finally:
        service.terminate()
        service.wait()


def compare_downloads(bench, work, served, port, figures):
    ca = os.path.join(work, "ca.pem")
    home, game = os.path.join(work, "home_download"), os.path.join(work, "home_download", "game")
    os.makedirs(os.path.join(home, ".config"), exist_ok=True)
    with open(os.path.join(home, ".config", "ozmarel.json"), "w") as file:
        json.dump({"mods": [], "fnv_path": game}, file, indent=2)
    env = dict(os.environ, HOME=home, NEXUS_API_KEY="bench",
               OZMAREL_NEXUS_API_URL=f"https://127.0.0.1:{port}")
    fetched = os.path.join(work, "curl.zip")
    best = {"ours": float("inf"), "curl": float("inf")}
    peak = 0
    for _ in range(ROUNDS):
        fresh_folder(game)
        # The served file is no ZIP archive, so the installation stops right
        # after the download: this times the information request, the download
        # and a failed look at the archive's directory.
        ours = timed([bench, "--ca-file", ca, "install", MOD_ID], env=env)
        if ours.code != 1 or "not a ZIP, 7z or RAR archive" not in ours.output:
            sys.exit(f"the download did not end as expected ({ours.code}):\n{ours.output}")
        downloaded = [name for name in os.listdir(game) if name.endswith(".zip")]
        if len(downloaded) != 1 or os.path.getsize(os.path.join(game, downloaded[0])) != os.path.getsize(served):
            sys.exit(f"the download left {downloaded} in {game}")
        best["ours"] = min(best["ours"], ours.seconds)
        peak = max(peak, ours.peak_kib)
        shutil.rmtree(game)
        fresh_folder(os.path.join(work, "curl"))
        curl = must(timed(["curl", "-s", "--cacert", ca, "-o", fetched, f"https://127.0.0.1:{port}/file.zip"]),
                    "curl")
        best["curl"] = min(best["curl"], curl.seconds)
        os.remove(fetched)
    figures.ratio("download_vs_curl", best["ours"] / best["curl"])
    figures.detail("download_peak_rss_mib", peak / 1024)
    for name, seconds in best.items():
        figures.detail(f"download_seconds_{name}", seconds)


QUEUE_FILE_MIB = 256


def queue_downloads(bench, work, figures):
    """The downloads list: four 256 MiB downloads at once against `curl
    --parallel` of the same four (goal at most 1.1), and a 1 GiB download
    continued from its first half against `curl -r` of the second half (goal
    at most 1.1); and the window's event loop with 500 lines on the Downloads
    tab, three of them downloading (goal: no wait over 50 ms between timer
    ticks)."""
    make_certificates(work)
    served = os.path.join(work, "served.zip")
    quarter = os.path.join(work, "quarter.zip")
    with open(served, "rb") as source, open(quarter, "wb") as target:
        target.write(source.read(QUEUE_FILE_MIB << 20))
    for archive, name in ((quarter, "quarter"), (served, "whole")):
        port_file = os.path.join(work, f"port_{name}")
        if os.path.exists(port_file):
            os.remove(port_file)
        service = subprocess.Popen([sys.executable, os.path.join(HERE, "https_service.py"),
                                    os.path.join(work, "server.pem"), os.path.join(work, "server.key"),
                                    archive, port_file])
        try:
            port = read_port(port_file)
            if name == "quarter":
                compare_parallel(bench, work, port, figures)
            else:
                compare_resume(bench, work, served, port, figures)
                downloads_tab_waits(os.path.dirname(bench), work, port, figures)
        finally:
            service.terminate()
            service.wait()
    os.remove(quarter)


def queue_home(work):
    home = os.path.join(work, "home_queue")
    fresh_folder(home)
    return home, os.path.join(home, ".local", "share", "ozmarel")


def compare_parallel(bench, work, port, figures):
    ca = os.path.join(work, "ca.pem")
    addresses = [f"https://127.0.0.1:{port}/file.zip/part{n}.zip" for n in range(4)]
    fetched = os.path.join(work, "curl_parallel")
    best = {"ours": float("inf"), "curl": float("inf")}
    for _ in range(ROUNDS):
        home, data = queue_home(work)
        ours = must(timed([bench, "--ca-file", ca, "download", *addresses, "--parallel", "4"],
                          env=dict(os.environ, HOME=home)), "ozmarel-bench download")
        for n in range(4):
            landed = os.path.join(data, "downloads", "newvegas", f"part{n}.zip")
            if os.path.getsize(landed) != QUEUE_FILE_MIB << 20:
                sys.exit(f"the download left {landed} with the wrong size")
        best["ours"] = min(best["ours"], ours.seconds)
        shutil.rmtree(home)
        fresh_folder(fetched)
        outputs = [argument for n in range(4) for argument in ("-o", os.path.join(fetched, f"part{n}.zip"))]
        curl = must(timed(["curl", "-s", "--parallel", "--parallel-max", "4", "--cacert", ca, *outputs, *addresses]),
                    "curl --parallel")
        best["curl"] = min(best["curl"], curl.seconds)
        shutil.rmtree(fetched)
    figures.ratio("download_4x256mib_vs_curl_parallel", best["ours"] / best["curl"])
    for name, seconds in best.items():
        figures.detail(f"download_4x256mib_seconds_{name}", seconds)


def compare_resume(bench, work, served, port, figures):
    ca = os.path.join(work, "ca.pem")
    address = f"https://127.0.0.1:{port}/file.zip/half.zip"
    size = os.path.getsize(served)
    half = size // 2
    fetched = os.path.join(work, "curl_half.zip")
    best = {"ours": float("inf"), "curl": float("inf")}
    for _ in range(ROUNDS):
        home, data = queue_home(work)
        folder = os.path.join(data, "downloads", "newvegas")
        os.makedirs(folder)
        with open(served, "rb") as source, open(os.path.join(folder, "half.zip.part"), "wb") as part:
            part.write(source.read(half))
        with open(os.path.join(data, "downloads.json"), "w") as file:
            json.dump({"format": 1, "entries": [{"id": "1", "source": address, "name": "half.zip",
                                                 "path": os.path.join(folder, "half.zip"), "state": "failed"}]},
                      file)
        ours = must(timed([bench, "--ca-file", ca, "download", "--resume"], env=dict(os.environ, HOME=home)),
                    "ozmarel-bench download --resume")
        if os.path.getsize(os.path.join(folder, "half.zip")) != size:
            sys.exit("the resumed download has the wrong size")
        best["ours"] = min(best["ours"], ours.seconds)
        shutil.rmtree(home)
        curl = must(timed(["curl", "-s", "--cacert", ca, "-r", f"{half}-", "-o", fetched, address]), "curl -r")
        if os.path.getsize(fetched) != size - half:
            sys.exit("curl -r fetched the wrong size")
        best["curl"] = min(best["curl"], curl.seconds)
        os.remove(fetched)
    figures.ratio("download_resume_half_1gib_vs_curl_r", best["ours"] / best["curl"])
    for name, seconds in best.items():
        figures.detail(f"download_resume_half_1gib_seconds_{name}", seconds)


def downloads_tab_waits(bench_dir, work, port, figures):
    """The longest wait between 5 ms ticks of the window's event loop over three
    seconds, worst of the rounds, measured inside the probe."""
    longest = 0.0
    for _ in range(ROUNDS):
        home, data = queue_home(work)
        env = dict(os.environ, HOME=home, QT_QPA_PLATFORM="offscreen", XDG_DATA_HOME=os.path.join(home, ".local", "share"),
                   XDG_CONFIG_HOME=os.path.join(home, ".config"), XDG_RUNTIME_DIR=os.path.join(work, "runtime"))
        run = must(timed([os.path.join(bench_dir, "ozmarel-downloads-tab-probe"), os.path.join(work, "ca.pem"),
                          f"https://127.0.0.1:{port}/slow"], env=env), "ozmarel-downloads-tab-probe")
        for line in run.output.splitlines():
            name, _, value = line.partition(": ")
            if name == "downloads_tab_500_longest_wait_ms":
                longest = max(longest, float(value))
        shutil.rmtree(home)
    figures.detail("downloads_tab_500_longest_wait_ms", longest)


def read_port(path):
    for _ in range(200):
        if os.path.exists(path):
            with open(path) as file:
                return int(file.read())
        time.sleep(0.05)
    sys.exit("the local HTTPS service did not start")


class Figures:
    """Ratios come first in the output, everything else after them."""

    def __init__(self):
        self.ratios, self.details = [], []

    def ratio(self, name, value):
        self.ratios.append((name, value))

    def detail(self, name, value):
        self.details.append((name, value))

    def print(self):
        for name, value in self.ratios:
            print(f"{name}: {value:.3f}")
        for name, value in self.details:
            print(f"{name}: {value:.3f}")


def probes(bench_dir, figures):
    """Planning a FOMOD installer of 200 plugins in 20 steps (goal under 0.05 s),
    listing 1,000 plugins (goal under 0.1 s), and listing 500 saves with their
    plugins' states (goal under 0.1 s) and one screenshot, timed inside the probes."""
    for probe in ("ozmarel-fomod-probe", "ozmarel-plugins-probe", "ozmarel-saves-probe"):
        run = must(timed([os.path.join(bench_dir, probe)]), probe)
        for line in run.output.splitlines():
            name, _, value = line.partition(": ")
            figures.detail(name + "_seconds", float(value))


def sort(bench_dir, figures):
    """Sort on 1,000 plugins with about 2,000 master links and 100 rules, from
    reading their headers to saving the order (goal under 0.05 s), timed inside
    the probe."""
    run = must(timed([os.path.join(bench_dir, "ozmarel-plugins-probe"), "--sort"]), "ozmarel-plugins-probe --sort")
    for line in run.output.splitlines():
        name, _, value = line.partition(": ")
        figures.detail(name + "_seconds", float(value))


def archives(bench_dir, figures):
    """Reading the file lists of the archives a game loads: its own 21 and 200
    mods' archives, about 190,000 names, first with no lists kept, then with
    the kept lists (goal under 0.05 s), timed inside the probe."""
    run = must(timed([os.path.join(bench_dir, "ozmarel-archives-probe")]), "ozmarel-archives-probe")
    for line in run.output.splitlines():
        name, _, value = line.partition(": ")
        figures.detail(name + "_seconds", float(value))


def modlist_plan(bench, bench_dir, work, figures):
    """Planning a Wabbajack list of 100,000 directives and 300 archives, half
    of them downloaded (goal under 2 s): inside the probe, and the whole
    `ozmarel-bench modlist plan` command on the same list, with its peak memory."""
    home = os.path.join(work, "modlist-home")
    fresh_folder(home)
    run = must(timed([os.path.join(bench_dir, "ozmarel-modlist-probe"), home]), "ozmarel-modlist-probe")
    for line in run.output.splitlines():
        name, _, value = line.partition(": ")
        figures.detail(name + "_seconds", float(value))
    env = dict(os.environ, HOME=home)
    env.pop("XDG_DATA_HOME", None)
    command = must(timed([bench, "modlist", "plan", os.path.join(home, "Big.wabbajack")], env=env),
                   "ozmarel-bench modlist plan")
    figures.detail("modlist_plan_command_seconds", command.seconds)
    figures.detail("modlist_plan_command_peak_mib", command.peak_kib / 1024)


def main():
    # bench/run stops this with SIGTERM when it is interrupted; exiting through
    # SystemExit lets the finally blocks stop the HTTPS service.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    bench_dir, work = sys.argv[1], sys.argv[2]
    bench = os.path.join(bench_dir, "ozmarel-bench")
    only = sys.argv[3:] or ["fixtures", "extract", "seven_zip", "install", "download", "queue", "settings",
                            "startup", "uninstall", "switch", "changes", "probes", "sort", "archives", "modlist"]
    figures = Figures()
    steps = {
        "fixtures": lambda: make_fixtures(work, only),
        "extract": lambda: extraction(bench, work, figures),
        "seven_zip": lambda: seven_zip_extraction(bench, work, figures),
        "install": lambda: installation(bench, work, figures),
        "settings": lambda: settings(bench, work, figures),
        "startup": lambda: startup(bench_dir, work, figures),
        "download": lambda: download(bench, work, figures),
        "queue": lambda: queue_downloads(bench, work, figures),
        "uninstall": lambda: uninstall(bench, work, figures),
        "switch": lambda: switch(bench, work, figures),
        "changes": lambda: changes(bench, work, figures),
        "probes": lambda: probes(bench_dir, figures),
        "sort": lambda: sort(bench_dir, figures),
        "archives": lambda: archives(bench_dir, figures),
        "modlist": lambda: modlist_plan(bench, bench_dir, work, figures),
    }
    for name in ("fixtures", "extract", "seven_zip", "install", "settings", "startup", "download", "queue", "uninstall",
                 "switch", "changes", "probes", "sort", "archives", "modlist"):
        if name in only:
            started = time.perf_counter()
            steps[name]()
            print(f"[{name} took {time.perf_counter() - started:.0f} s]", file=sys.stderr)
    figures.print()


if __name__ == "__main__":
    main()
