"""vandrel.diff_records: the changes of `diff --records --jsonl`, as dicts."""

import json
import subprocess

import pytest
import vandrel

from conftest import BUILDERS, run_dravik


@pytest.fixture(scope="module")
def versions(tmp_path_factory):
    out = tmp_path_factory.mktemp("versions")
    subprocess.run([BUILDERS / "make_record_versions", out], check=True)
    return out


def as_json(value):
    """A JSON line's value as the dicts give it: ids and landblocks as ints."""
    if isinstance(value, str) and value.startswith("0x"):
        return int(value, 16)
    if isinstance(value, dict):
        return {k: as_json(v) for k, v in value.items()}
    if isinstance(value, list):
        return [as_json(v) for v in value]
    return value


@pytest.mark.parametrize("kind", ["portal", "cell"])
def test_the_changes_are_those_of_the_json_lines(versions, kind):
    old, new = versions / f"old-{kind}.dat", versions / f"new-{kind}.dat"
    status, out, _ = run_dravik("diff", "--records", "--jsonl", old, new, check=False)
    assert status == 1
    lines = [json.loads(line) for line in out.splitlines()]
    changes = list(vandrel.diff_records(old, new))
    for change in changes:
        if change["kind"] == "entry" and "size" in change:
            change["size"] = list(change["size"])
    assert changes == [as_json(line) if line["kind"] != "entry" else line for line in lines]


def test_a_weenie_change_in_full(versions):
    changes = vandrel.diff_records(vandrel.open(versions / "old-portal.dat"),
                                   versions / "new-portal.dat")
    assert next(changes) == {
        "kind": "weenie", "key": 16, "change": "~", "name": "New",
        "fields": [{"field": "int[19]", "old": 100, "new": 120},
                   {"field": "bool[3]", "old": True},
                   {"field": "float[7]", "new": 1.5},
                   {"field": "string[1]", "old": "Old", "new": "New"}]}


def test_an_archive_against_itself_yields_nothing(versions):
    assert list(vandrel.diff_records(versions / "new-cell.dat", versions / "new-cell.dat")) == []


def test_a_damaged_record_raises_unless_skipped(versions):
    old, damaged = versions / "old-portal.dat", versions / "damaged" / "new-portal.dat"
    with pytest.raises(vandrel.Error, match="0x0E000101 WeenieTable unpack failed"):
        list(vandrel.diff_records(old, damaged))
    changes = vandrel.diff_records(old, damaged, errors="skip")
    assert [(c["kind"], c["key"]) for c in changes] == [
        ("weenie", 16), ("spell", 7), ("spell-set", 10), ("entry", "eor/portal:06000001"),
        ("entry", "eor/portal:0E000102")]
