"""The module against dravik's own output for the same archives."""

import errno
import json
import math
import os
import re
import pathlib
import pickle
import random
import shutil
import signal
import subprocess
import sys
import threading
import time

import pytest
import vandrel

from conftest import BUILDERS, dravik_json_lines, run_dravik


def hex_id(text):
    return int(text, 16)


@pytest.mark.parametrize("name", ["portal.dat", "cell.dat", "mixed.vra"])
def test_entries_and_meta_are_what_list_and_meta_print(samples, name):
    path = samples / name
    listed = dravik_json_lines("list", "--jsonl", path)
    with vandrel.open(path) as archive:
        assert archive.meta == dravik_json_lines("meta", "--json", path)[0]
        entries = list(archive)
        assert len(archive) == len(entries) == len(listed)
        for entry, line in zip(entries, listed):
            assert entry.file_id == hex_id(line["id"])
            assert (entry.type_code, entry.type_label) == (line["type"], line["label"])
            assert (entry.size, entry.flags) == (line["size"], line["flags"])
            if name.endswith(".vra"):
                assert (entry.namespace, entry.stored_size) == (line["namespace"], line["stored_size"])
            else:
                assert entry.namespace == archive.meta["namespace"]
        textures = [e.file_id for e in archive.entries(type=6)]
        assert textures == [hex_id(l["id"]) for l in listed if l["type"] == 6]


def test_an_entry_reads_as_a_named_tuple(samples):
    with vandrel.open(samples / "mixed.vra") as archive:
        entry = next(iter(archive))
    fields = tuple(getattr(entry, name) for name in vandrel.Entry._fields)
    ns, file_id, *rest = entry
    assert (ns, file_id, *rest) == fields == tuple(entry) and entry == fields
    assert (entry[1], entry[-1], entry[1:3], len(entry)) == (file_id, fields[-1], fields[1:3], 7)
    assert hash(entry) == hash(fields) and entry._asdict() == dict(zip(vandrel.Entry._fields, fields))
    assert pickle.loads(pickle.dumps(entry)) == entry == vandrel.Entry(*fields)
    assert repr(entry).startswith(f"vandrel.Entry(namespace={ns!r}, file_id={file_id}, ")
    match entry:
        case vandrel.Entry(namespace=matched_ns, file_id=matched_id):
            assert (matched_ns, matched_id) == (ns, file_id)
    with pytest.raises(IndexError):
        entry[7]
    for bad, error in [((ns, -1, *rest), ValueError), ((ns, 1 << 32, *rest), ValueError),
                       ((1, file_id, *rest), TypeError), ((ns, "1", *rest), TypeError)]:
        with pytest.raises(error):
            vandrel.Entry(*bad)


@pytest.mark.parametrize("name", ["portal.dat", "mixed.vra"])
def test_contents_are_what_export_writes(samples, tmp_path, name):
    path = samples / name
    with vandrel.open(path) as archive:
        for entry in archive:
            out = tmp_path / f"{entry.file_id:08X}"
            ns = ["--namespace", entry.namespace] if name.endswith(".vra") else []
            run_dravik("export", path, hex(entry.file_id), "-o", out, *ns)
            content = archive.read(entry.file_id, namespace=entry.namespace if ns else None)
            assert content == out.read_bytes()
            if not ns:
                assert archive[entry.file_id] == content and entry.file_id in archive
                assert len(archive.read_stored(entry.file_id)) == entry.stored_size
    with vandrel.open(path, namespace="eor/portal") as archive:
        assert 0x06000001 in archive and 0x06FFFFFF not in archive


@pytest.mark.parametrize("name", ["portal.dat", "cell.dat", "mixed.vra"])
def test_contents_give_every_entry_once_with_what_read_gives(samples, name):
    with vandrel.open(samples / name) as archive:
        pairs = list(archive.contents())
        assert sorted(entry for entry, _ in pairs) == sorted(archive)
        for entry, content in pairs:
            ns = entry.namespace if archive.kind == "VRA" else None
            assert content == archive.read(entry.file_id, namespace=ns)
        assert sorted(e for e, _ in archive.contents(type=6)) == sorted(archive.entries(type=6))


def test_contents_raise_the_error_of_a_damaged_entry(samples):
    with pytest.raises(vandrel.Error, match="A9B4FFFF"):
        for _ in vandrel.open(samples / "damaged.vra").contents():
            pass


def test_records_are_what_the_json_forms_print(samples):
    portal, cell = samples / "portal.dat", samples / "cell.dat"
    with vandrel.open(portal) as archive:
        exported = json.loads(run_dravik("spell-export", portal, "--preset", "base")[1])
        spells = archive.spells()
        assert [s["id"] for s in spells] == [int(k) for k in exported["spells"]]
        for spell in spells:
            assert {k: v for k, v in spell.items() if k != "id"} == exported["spells"][str(spell["id"])]

        printed = dravik_json_lines("weenie", portal, "0x0E00F001", "--json")[0]
        weenie = archive.weenie(0x0E00F001)
        for key in ("file_id", "wcid", "icon_id"):
            assert weenie[key] == hex_id(printed[key])
        assert (weenie["name"], weenie["weenie_type"]) == (printed["name"], printed["weenie_type"])
        for kind, bag in printed["properties"].items():
            as_ints = {int(k): (hex_id(v) if kind.endswith("_id") else v) for k, v in bag.items()}
            assert weenie["properties"][kind] == as_ints

        # The first of the two tables holding 1234, as weenie-find lists them.
        assert archive.weenie_by_wcid(1234)["name"] == "Training Sword"
        assert archive.weenie_by_wcid(1234)["file_id"] == 0x0E000003
        assert archive.weenie_by_wcid(999) is None
        assert [(w["file_id"], w["wcid"]) for w in archive.weenies()] == [
            (0x0E000003, 1234), (0x0E000003, 1235), (0x0E000003, 1236), (0x0E000004, 1234)]

    with vandrel.open(cell) as archive:
        for lb in (0xA9B4, 0xA9B5):
            lines = dravik_json_lines("landblock", cell, f"0x{lb:04X}0000", "--objects-jsonl")
            assert archive.objects(lb) == [
                {**line, "lb": lb, "id": hex_id(line["id"]), "grid_x": lb >> 8, "grid_y": lb & 0xFF}
                for line in lines]
        assert archive.objects(0x0101) == []
        land = archive.landblock(0xA9B4FFFF)
        assert (land["id"], land["has_objects"]) == (0xA9B4FFFF, True)
        assert land["heights"] == [list(range(9 * i, 9 * i + 9)) for i in range(9)]
        assert archive.landblock(0xA9B4) == land
        assert land["landblock"] == 0xA9B4
        # A cell archive holds no weenie tables, whatever its ids' top bytes.
        assert list(archive.weenies()) == []


def test_an_unreadable_weenie_table_is_named_as_dump_names_it(samples):
    # The compressed Table 0x0E000002 of damaged.dat no longer expands.
    status, out, err = run_dravik("dump", samples / "damaged.dat", "--table", "weenies",
                                  check=False)
    assert status == 1
    skip = next(l for l in err.splitlines() if l.startswith("skip: "))
    assert skip.startswith("skip: 0x0E000002 WeenieTable fetch failed: ")
    with vandrel.open(samples / "damaged.dat") as archive:
        with pytest.raises(vandrel.Error, match="0x0E000002 WeenieTable fetch failed"):
            list(archive.weenies())
        kept = [(w["file_id"], w["wcid"]) for w in archive.weenies(errors="skip")]
    assert kept == [(int(r["file_id"], 16), int(r["wcid"], 16))
                    for r in map(json.loads, out.splitlines())]
    assert len(kept) == 4
    with pytest.raises(vandrel.ArgumentError):
        vandrel.open(samples / "portal.dat").weenies(errors="ignore")


def test_whole_archive_operations_match_the_commands(samples, tmp_path):
    portal = samples / "portal.dat"
    assert vandrel.verify(portal) == []
    status, out, _ = run_dravik("verify", samples / "damaged.dat", check=False)
    problems = vandrel.verify(samples / "damaged.dat", threads=2)
    assert status == 1 and problems
    assert [f"{where}: {what}" for where, what in problems] == out.splitlines()[:-1]

    run_dravik("convert", "-c", portal, "-o", tmp_path / "cli.vra")
    ticks = []
    assert vandrel.convert([portal], tmp_path / "py.vra", compress=True, threads=3,
                           progress=lambda done, total: ticks.append((done, total))) == len(
        vandrel.open(portal))
    assert (tmp_path / "py.vra").read_bytes() == (tmp_path / "cli.vra").read_bytes()
    assert ticks[-1][0] == ticks[-1][1]

    assert vandrel.diff(portal, tmp_path / "py.vra") == {
        "added": [], "removed": [], "changed": [], "skipped": []}
    _, out, _ = run_dravik("diff", samples / "cell.dat", samples / "mixed.vra", check=False)
    changes = vandrel.diff(vandrel.open(samples / "cell.dat"), samples / "mixed.vra")
    assert ["+ " + k for k in changes["added"]] + ["- " + k for k in changes["removed"]] == [
        l for l in out.splitlines() if l[:2] in ("+ ", "- ")]

    run_dravik("map", samples / "cell.dat", "-o", tmp_path / "cli.png", "--objects", "--scale", 2)
    assert vandrel.map(samples / "cell.dat", tmp_path / "py.png", scale=2, objects=True) == {
        "drawn": 2, "skipped": []}
    assert (tmp_path / "py.png").read_bytes() == (tmp_path / "cli.png").read_bytes()

    run_dravik("unpack", samples / "mixed.vra", tmp_path / "cli", "--native")
    done = vandrel.unpack(samples / "mixed.vra", tmp_path / "py", native=True)
    names = sorted(p.relative_to(tmp_path / "py") for p in (tmp_path / "py").rglob("*"))
    assert names == sorted(p.relative_to(tmp_path / "cli") for p in (tmp_path / "cli").rglob("*"))
    assert done == {"written": len(vandrel.open(samples / "mixed.vra")), "skipped": []}
    for name in names:
        if (tmp_path / "py" / name).is_file():
            assert (tmp_path / "py" / name).read_bytes() == (tmp_path / "cli" / name).read_bytes()


def test_pack_and_unpacked_trees_match_the_commands(samples, tmp_path):
    portal = samples / "portal.dat"
    vandrel.unpack(portal, tmp_path / "tree")
    (tmp_path / "tree" / "readme").write_text("notes")
    run_dravik("vra-pack", "-c", tmp_path / "tree", tmp_path / "cli.vra")
    ticks = []
    assert vandrel.pack(tmp_path / "tree", tmp_path / "py.vra", compress=True, threads=2,
                        progress=lambda done, total: ticks.append(done)) == len(vandrel.open(portal))
    assert (tmp_path / "py.vra").read_bytes() == (tmp_path / "cli.vra").read_bytes()
    assert ticks[-1] == len(vandrel.open(portal))
    # The output's name chooses the namespace unless one is given.
    vandrel.pack(tmp_path / "tree", tmp_path / "my-cells.vra")
    assert {e.namespace for e in vandrel.open(tmp_path / "my-cells.vra")} == {"eor/cell"}
    vandrel.pack(tmp_path / "tree", tmp_path / "mods.vra", namespace="mods/x")
    assert {e.namespace for e in vandrel.open(tmp_path / "mods.vra")} == {"mods/x"}

    # A tree unpack wrote converts back into its archive, two namespaces alike.
    vandrel.unpack(samples / "mixed.vra", tmp_path / "mixed")
    assert vandrel.convert(tmp_path / "mixed", tmp_path / "back.vra") == len(
        vandrel.open(samples / "mixed.vra"))
    assert vandrel.diff(samples / "mixed.vra", tmp_path / "back.vra") == {
        "added": [], "removed": [], "changed": [], "skipped": []}

    # A directory's refusals are worded for a directory.
    (tmp_path / "bare").mkdir()
    (tmp_path / "bare" / "06000001.6").write_bytes(b"x")
    with pytest.raises(vandrel.ArgumentError, match="holds loose files but no note"):
        vandrel.convert(tmp_path / "bare", tmp_path / "bare.vra")
    with pytest.raises(vandrel.ArgumentError, match="directory of loose files without a note"):
        vandrel.convert(tmp_path / "mixed", tmp_path / "back.vra", namespace="mods/x")

    (tmp_path / "bad").mkdir()
    (tmp_path / "bad" / "06000001.jpg").write_bytes(b"x")
    with pytest.raises(vandrel.ArgumentError):
        vandrel.pack(tmp_path / "bad", tmp_path / "bad.vra")
    assert not (tmp_path / "bad.vra").exists()
    with pytest.raises(vandrel.FileError):
        vandrel.pack(tmp_path / "missing", tmp_path / "none.vra")


def test_convert_of_a_tree_reads_nothing_through_a_link_and_names_it(samples, tmp_path):
    vandrel.unpack(samples / "portal.dat", tmp_path / "tree")
    entry = next(p for p in sorted((tmp_path / "tree").rglob("*"))
                 if p.is_file() and re.fullmatch(r"[0-9A-F]{8}\.[0-9A-F]+", p.name))
    outside = tmp_path / "outside"
    outside.write_bytes(b"not for the archive")
    entry.unlink()
    entry.symlink_to(outside)
    with pytest.raises(vandrel.Error, match=r"entries that could not be read: 1 \(.*a symbolic link"):
        vandrel.convert(tmp_path / "tree", tmp_path / "out.vra")
    # The archive holds the rest, as the command line writes it.
    assert len(vandrel.open(tmp_path / "out.vra")) == len(vandrel.open(samples / "portal.dat")) - 1
    assert b"not for the archive" not in (tmp_path / "out.vra").read_bytes()


@pytest.mark.parametrize("call, args, classes", [
    ("open", ["missing/portal.dat"], (vandrel.FileError, OSError)),
    ("open", ["{samples}/truncated.dat"], (vandrel.Error,)),
    ("verify", ["{samples}/nothing"], (vandrel.FileError, OSError)),
    ("read", ["{samples}/damaged.vra", 0xA9B4FFFF], (vandrel.Error,)),
    ("weenie", ["{samples}/damaged.dat", 0x0E00F001], (vandrel.Error,)),
    ("read", ["{samples}/portal.dat", 0x06FFFFFF], (vandrel.NotFoundError, LookupError)),
    ("read", ["{samples}/mixed.vra", 0x06000001], (vandrel.ArgumentError, ValueError)),
    ("read", ["{samples}/portal.dat", -1], (vandrel.ArgumentError, ValueError)),
    ("spells", ["{samples}/portal.dat", "colour"], (vandrel.ArgumentError, ValueError)),
    ("landblock", ["{samples}/portal.dat", 0xA9B4], (vandrel.NotFoundError,)),
])
def test_errors_are_vandrel_errors_with_the_commands_text(samples, call, args, classes):
    args = [a.format(samples=samples) if isinstance(a, str) else a for a in args]
    with pytest.raises(vandrel.Error) as raised:
        if call == "open":
            vandrel.open(args[0])
        elif call == "verify":
            vandrel.verify(args[0])
        elif call == "read":
            vandrel.open(args[0], namespace="eor/cell" if "damaged.vra" in args[0] else None)[args[1]]
        elif call == "weenie":
            vandrel.open(args[0]).weenie(args[1])
        elif call == "spells":
            vandrel.open(args[0]).spells(fields=[args[1]])
        else:
            vandrel.open(args[0]).landblock(args[1])
    assert isinstance(raised.value, classes)
    commands = {"open": lambda: ["meta", args[0]], "verify": lambda: ["verify", args[0]],
                "weenie": lambda: ["weenie", args[0], hex(args[1]), "--json"]}
    text = str(raised.value)
    assert "\x1b" not in text
    if call in commands:
        command = commands[call]()
        _, _, err = run_dravik(*command, check=False)
        if "Binary read error" in err:
            # A record read error: one plain line naming the field (and the
            # file, where the call is on one).
            assert "\n" not in text and "Binary read error: failed to fill whole buffer" in text
            assert call != "open" or text.startswith(args[0] + ": ") and "(field '" in text
        else:
            # A file error says its cause once.
            assert err == f"Error: {text}\n" or isinstance(raised.value, OSError) and (
                cause_once(err.rstrip("\n")) == f"Error: {text}")


def cause_once(text):
    """The command line's report of a file error, whose one cause repeats the
    end of its message, as vandrel words it in one line: the cause once."""
    message, _, cause = text.partition("\n\nCaused by:\n    ")
    return message if cause and message.endswith(cause) else text


ROOT_CAN_READ_ANYTHING = os.geteuid() == 0


@pytest.mark.parametrize("path, builtin, code", [
    ("missing/portal.dat", FileNotFoundError, errno.ENOENT),
    ("{samples}/portal.dat/portal.dat", NotADirectoryError, errno.ENOTDIR),
    ("{locked}", PermissionError, errno.EACCES),
])
def test_a_file_that_cannot_be_opened_is_the_oserror_of_its_errno(samples, tmp_path, path, builtin,
                                                                   code):
    """open() and verify() alike; as root the unreadable file is tried by an
    unprivileged user."""
    locked = tmp_path / "locked.dat"
    shutil.copy(samples / "portal.dat", locked)
    locked.chmod(0)
    path = path.format(samples=samples, locked=locked)
    script = f"""
import json, pickle, sys, vandrel
out = []
for call in (vandrel.open, vandrel.verify):
    try:
        call({path!r})
    except vandrel.FileError as e:
        again = pickle.loads(pickle.dumps(e))
        out.append([[c.__name__ for c in type(e).__mro__], e.errno, e.strerror, e.filename, str(e),
                    [type(again).__name__, again.errno, str(again)]])
print(json.dumps(out))
"""
    user = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"] if (
        code == errno.EACCES and ROOT_CAN_READ_ANYTHING) else []
    if user:
        tmp_path.chmod(0o755)
        if subprocess.run([*user, sys.executable, "-c", "import vandrel"], cwd="/").returncode:
            pytest.skip("the unprivileged user cannot import the module from this build")
    done = subprocess.run([*user, sys.executable, "-c", script], capture_output=True, text=True,
                          cwd="/")
    assert done.returncode == 0, done.stderr
    for mro, number, strerror, filename, text, again in json.loads(done.stdout):
        assert mro[:4] == [builtin.__name__, "FileError", "Error", builtin.__name__]
        assert (number, strerror, filename) == (code, os.strerror(code), path)
        assert text.count(os.strerror(code)) == 1 and "\n" not in text and path in text
        assert again == [builtin.__name__, code, text]


def test_a_closed_archive_refuses_and_its_iterators_stop_at_their_next_step(samples):
    archive = vandrel.open(samples / "mixed.vra")
    walks = [iter(archive), archive.entries(type=6), archive.contents(), archive.weenies()]
    for walk in walks[:3]:
        next(walk)
    archive.close()
    for walk in walks:
        with pytest.raises(vandrel.ArgumentError, match="^The archive is closed$"):
            next(walk)
    with pytest.raises(vandrel.ArgumentError):
        len(archive)
    assert repr(archive) == "<vandrel.Archive closed>"


WALKS = {
    "iter": lambda a: sum(1 for _ in a),
    "entries": lambda a: sum(1 for _ in a.entries(type=6)),
    "contents": lambda a: sum(len(content) for _, content in a.contents()),
    "read": lambda a: sum(len(a.read(e.file_id)) for e in a),
    "weenies": lambda a: sum(1 for _ in a.weenies()),
    "diff": lambda a: vandrel.diff(a, a),
    "diff_records": lambda a: list(vandrel.diff_records(a, a, errors="skip")),
    "meta": lambda a: [a.meta for _ in range(100)],
}


@pytest.mark.parametrize("walk", WALKS)
def test_a_close_racing_a_walk_ends_it_with_the_archive_closed(big_dat, walk):
    """close() from another thread at any moment of a walk, the walk's thread
    letting go of the interpreter lock as it reads: the walk ends whole or
    with "The archive is closed", never a crash (also under the sanitizers)."""
    for delay in (0, 0.0005, 0.002, 0.01, 0.05):
        archive = vandrel.open(big_dat)
        outcome = []

        def run():
            try:
                WALKS[walk](archive)
                outcome.append("done")
            except vandrel.ArgumentError as error:
                outcome.append(str(error))

        thread = threading.Thread(target=run)
        thread.start()
        time.sleep(delay)
        archive.close()
        thread.join()
        assert outcome in (["done"], ["The archive is closed"])


def short_expansion(samples, tmp_path):
    """A copy of portal.dat whose first compressed entry declares 3016 bytes
    and expands to none (its first token a match with nothing to copy)."""
    path = samples / "portal.dat"
    entry = next(l for l in dravik_json_lines("list", "--jsonl", path) if l["flags"] & 1)
    image = bytearray(path.read_bytes())
    at = entry["offset"] + 4  # past the block's link
    image[at:at + 5] = (3016).to_bytes(4, "little") + b"\x80"
    damaged = tmp_path / "short.dat"
    damaged.write_bytes(bytes(image))
    return damaged, hex_id(entry["id"])


def test_read_of_a_short_expansion_raises_where_export_keeps_its_leniency(samples, tmp_path):
    path, file_id = short_expansion(samples, tmp_path)
    expected = f"Decompressed size mismatch for 0x{file_id:08X}: expected 3016, got 0"
    with vandrel.open(path) as archive:
        with pytest.raises(vandrel.Error, match=expected):
            archive.read(file_id)
        with pytest.raises(vandrel.Error, match=expected):
            for _ in archive.contents():
                pass
    run_dravik("export", path, hex(file_id), "-o", tmp_path / "out")
    assert (tmp_path / "out").read_bytes() == b""


MEASURE = """
import resource, sys, vandrel
archive = vandrel.open(sys.argv[1])
if len(sys.argv) > 2:
    resource.setrlimit(resource.RLIMIT_AS, (1 << 31, 1 << 31))
    try:
        archive.read(0x0E000001)
    except vandrel.OutOfMemoryError as error:
        print(isinstance(error, MemoryError), error)
    sys.exit()
before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
content = archive.read(0x06000001)
print(len(content), resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before)
"""


def test_a_read_holds_its_content_once_and_one_too_large_to_hold_names_its_entry(tmp_path):
    tree = tmp_path / "tree"
    tree.mkdir()
    with open(tree / "06000001.6", "wb") as sparse:
        sparse.truncate(64 << 20)
    vandrel.pack(tree, tmp_path / "big.vra", compress=True)
    run = lambda *args: subprocess.run([sys.executable, "-c", MEASURE, *map(str, args)],
                                       capture_output=True, text=True, check=True).stdout.split()
    size, grown_kib = map(int, run(tmp_path / "big.vra"))
    assert size == 64 << 20 and grown_kib < 1.5 * (64 << 10)
    if "asan" in os.environ.get("LD_PRELOAD", ""):
        return  # the sanitizer's shadow memory does not fit under a limit
    subprocess.run([BUILDERS / "make_crafted_vra", "bomb", tmp_path / "bomb.vra"], check=True)
    assert " ".join(run(tmp_path / "bomb.vra", "limited")) == (
        "True Could not hold the 4294967295 bytes of entry eor/portal:0E000001: out of memory")


def interrupt_after(seconds, sent):
    def send():
        sent.append(time.monotonic())
        os.kill(os.getpid(), signal.SIGINT)
    timer = threading.Timer(seconds, send)
    timer.start()
    return timer


@pytest.mark.parametrize("operation, with_callback", [
    ("convert", False), ("convert", True), ("unpack", False), ("unpack", True)])
def test_ctrl_c_stops_a_long_operation_and_leaves_nothing(big_dat, tmp_path, operation,
                                                          with_callback):
    ticks = []
    progress = (lambda done, total: ticks.append(done)) if with_callback else None
    out = tmp_path / "out"
    out.mkdir()
    calls = {
        "convert": lambda: vandrel.convert(big_dat, out / "big.vra", compress=True, threads=2,
                                           progress=progress),
        "unpack": lambda: vandrel.unpack(big_dat, out / "tree", threads=2, progress=progress),
    }
    sent = []
    timer = interrupt_after(0.3, sent)
    try:
        with pytest.raises(KeyboardInterrupt):
            calls[operation]()
        caught = time.monotonic()
    finally:
        timer.cancel()
    # Within a fraction of a second on an idle machine; the bound leaves room
    # for a loaded one, and still fails an operation that runs to its end.
    assert sent and caught - sent[0] < 2.0
    # An archive is written whole or not at all; an unpacked tree keeps the
    # files written before the signal, as the command line does, and no
    # temporary.
    left = [p.name for p in out.rglob("*")]
    if operation == "unpack":
        assert not [name for name in left if name.startswith(".")]
    else:
        assert left == []


def read_outcome(archive, file_id):
    try:
        return archive.read(file_id)
    except vandrel.Error as error:
        return f"Error: {error}"


def test_reads_in_any_order_and_threads_get_what_one_read_alone_gets(samples, tmp_path):
    """read() in file order (served from windows read ahead), in reverse, in
    index order, shuffled, and from threads sharing the handle, against each
    file read by a fresh handle: two contents with their second blocks
    swapped, a broken link, and the damaged sample."""
    source = tmp_path / "entries"
    source.mkdir()
    contents = {}
    for k in range(24):
        contents[0x06000001 + k] = bytes((k * 7 + i) % 251 for i in range(300 + 700 * (k % 5)))
        (source / f"{0x06000001 + k:08X}.6").write_bytes(contents[0x06000001 + k])
    moved = tmp_path / "moved.dat"
    subprocess.run([BUILDERS / "make_dat_from_dir", moved, source], check=True)
    offsets = {hex_id(l["id"]): l["offset"] for l in dravik_json_lines("list", "--jsonl", moved)}
    image = bytearray(moved.read_bytes())
    word = lambda at: int.from_bytes(image[at:at + 4], "little")
    a, b = offsets[0x06000004], offsets[0x06000009]  # three blocks each
    a1, b1 = word(a), word(b)
    image[a1:a1 + 1024], image[b1:b1 + 1024] = image[b1:b1 + 1024], image[a1:a1 + 1024]
    image[a:a + 4], image[b:b + 4] = b1.to_bytes(4, "little"), a1.to_bytes(4, "little")
    broken = 0x0600000E
    image[offsets[broken]:offsets[broken] + 4] = (0x7FFFFF00).to_bytes(4, "little")
    moved.write_bytes(bytes(image))

    _, _, err = run_dravik("export", moved, hex(broken), "-o", tmp_path / "out", check=False)
    for path in (moved, samples / "damaged.dat"):
        listed = dravik_json_lines("list", "--jsonl", path)
        in_file = [hex_id(l["id"]) for l in sorted(listed, key=lambda l: l["offset"])]
        alone = {i: read_outcome(vandrel.open(path), i) for i in in_file}
        if path == moved:
            assert alone == {**contents, broken: cause_once(err.rstrip("\n"))}
        orders = [in_file, in_file[::-1], [hex_id(l["id"]) for l in listed],
                  random.Random(7).sample(in_file, len(in_file))]
        for order in orders:
            with vandrel.open(path) as archive:
                assert {i: read_outcome(archive, i) for i in order} == alone
        with vandrel.open(path) as archive:
            seen = [[] for _ in range(4)]
            threads = [threading.Thread(target=lambda out: out.extend(
                read_outcome(archive, i) for _ in range(20) for i in in_file), args=(out,))
                for out in seen]
            for thread in threads:
                thread.start()
            for thread in threads:
                thread.join()
            assert all(out == [alone[i] for i in in_file] * 20 for out in seen)


def test_verify_lets_other_threads_run(big_dat):
    counter = [0]
    stop = threading.Event()

    def count():
        while not stop.is_set():
            counter[0] += 1

    worker = threading.Thread(target=count)
    worker.start()
    try:
        before = counter[0]
        assert vandrel.verify(big_dat, threads=1) == []
        during = counter[0] - before
    finally:
        stop.set()
        worker.join()
    assert during > 1000


def test_the_tutorial_runs_as_written(in_samples):
    source = pathlib.Path(os.environ["DRAVIK_SOURCE_DIR"]) / "docs" / "python.md"
    text = source.read_text(encoding="utf-8")
    blocks = [b.split("```", 1)[0] for b in text.split("```python\n")[1:]]
    assert len(blocks) >= 3
    scope = {}
    for block in blocks:
        exec(compile(block, source, "exec"), scope)
    assert (in_samples / "objects.csv").read_text().splitlines()[0] == "lb,id,x,y,z,qw,qx,qy,qz,scale,grid_x,grid_y"


def test_a_landblocks_grids_are_rows_as_the_heightmap_report_prints_them(samples):
    """heights[i][j]: i across, j upwards. The report prints j = 8 first."""
    out = run_dravik("landblock", samples / "cell.dat", "0xA9B4FFFF")[1]
    printed = [[int(v) for v in line.split()]
               for line in out.split("Heightmap (9x9):\n")[1].splitlines()[:9]]
    with vandrel.open(samples / "cell.dat") as archive:
        land = archive.landblock(0xA9B4)
    assert len({v for row in printed for v in row}) == 81
    assert [[printed[8 - j][i] for j in range(9)] for i in range(9)] == land["heights"]
    assert [len(row) for row in land["terrain"]] == [9] * 9
