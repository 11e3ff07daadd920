"""Archives built by the project's own builders, and dravik to compare with."""

import json
import os
import shutil
import subprocess
from pathlib import Path

import pytest

DRAVIK = os.environ.get("DRAVIK", "dravik")
BUILDERS = Path(os.environ.get("DRAVIK_BUILDERS", "."))


def run_dravik(*args, check=True, cwd=None):
    """dravik's run: (exit status, standard output, standard error)."""
    done = subprocess.run([DRAVIK, *map(str, args)], capture_output=True, text=True, cwd=cwd)
    if check and done.returncode != 0:
        raise AssertionError(f"dravik {args} failed: {done.stderr}")
    return done.returncode, done.stdout, done.stderr


def dravik_json_lines(*args):
    return [json.loads(line) for line in run_dravik(*args)[1].splitlines()]


@pytest.fixture(scope="session")
def samples(tmp_path_factory):
    """portal.dat and cell.dat of the samples, mixed.vra converted from both,
    portal.vra from portal.dat, a truncated and a damaged copy of portal.dat,
    and a damaged copy of mixed.vra."""
    out = tmp_path_factory.mktemp("samples")
    subprocess.run([BUILDERS / "make_samples", out], check=True)
    run_dravik("convert", "-c", out / "portal.dat", out / "cell.dat", "-o", out / "mixed.vra")
    run_dravik("convert", out / "portal.dat", "-o", out / "portal.vra")
    image = (out / "portal.dat").read_bytes()
    (out / "truncated.dat").write_bytes(image[:9500])
    # Eight bytes of the compressed record 0x0E000002 overwritten.
    damaged = bytearray(image)
    damaged[0x1408:0x1410] = b"\xff" * 8
    # The weenie 0x0E00F001's count of int properties (after its block's
    # link, class id, type and four unused bytes) made far too large.
    damaged[0x2810:0x2812] = b"\xff\xff"
    (out / "damaged.dat").write_bytes(bytes(damaged))
    # The zstd frame of the compressed landblock 0xA9B4FFFF without its magic.
    frame = next(l for l in dravik_json_lines("list", "--jsonl", out / "mixed.vra")
                 if l["id"] == "0xA9B4FFFF")
    vra = bytearray((out / "mixed.vra").read_bytes())
    vra[frame["offset"]:frame["offset"] + 4] = b"\x00" * 4
    (out / "damaged.vra").write_bytes(bytes(vra))
    return out


@pytest.fixture(scope="session")
def big_dat(tmp_path_factory):
    """A DAT of 200,000 small entries: long enough to verify to be seen."""
    path = tmp_path_factory.mktemp("big") / "big.dat"
    subprocess.run([BUILDERS / "make_big_dat", path, "200000", "256"], check=True)
    return path


@pytest.fixture
def in_samples(samples, tmp_path, monkeypatch):
    """A directory holding copies of the sample archives, made current."""
    for name in ("portal.dat", "cell.dat"):
        shutil.copy(samples / name, tmp_path / name)
    monkeypatch.chdir(tmp_path)
    return tmp_path


def pytest_configure(config):
    config.addinivalue_line(
        "markers", "package: builds the wheel and installs it into a virtual environment "
        "(-m 'not package' leaves these out)")
