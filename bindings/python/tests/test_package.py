"""The package as pip installs it: a wheel of the build's extension, put into
a fresh virtual environment offline, imported there and checked by mypy
against its own stubs."""

import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

SOURCE = Path(os.environ.get("DRAVIK_SOURCE_DIR", Path(__file__).resolve().parents[3]))
BUILD = os.environ.get("DRAVIK_BUILD_DIR")

pytestmark = [pytest.mark.package,
              pytest.mark.skipif(not BUILD, reason="DRAVIK_BUILD_DIR names no build")]


def run(*args, cwd=None, env=None):
    done = subprocess.run([str(a) for a in args], cwd=cwd, env=env, capture_output=True, text=True)
    assert done.returncode == 0, f"{args}: {done.stdout}{done.stderr}"
    return done.stdout


@pytest.fixture(scope="session")
def venv(tmp_path_factory):
    """A virtual environment with the wheel installed, without the network.
    The wheel is built by pyproject.toml's backend from a copy of what it
    reads, taking the build directory's extension (no second CMake build);
    the venv's own pip installs it."""
    tmp = tmp_path_factory.mktemp("package")
    src = tmp / "src"
    (src / "bindings" / "python").mkdir(parents=True)
    for name in ("pyproject.toml", "CMakeLists.txt", "LICENSE"):
        shutil.copy(SOURCE / name, src / name)
    for name in ("vandrel", "backend"):
        shutil.copytree(SOURCE / "bindings" / "python" / name, src / "bindings" / "python" / name,
                        ignore=shutil.ignore_patterns("__pycache__"))
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    run(sys.executable, "-m", "venv", tmp / "v", env=env)
    python = tmp / "v" / "bin" / "python"
    run(python, "-m", "pip", "wheel", "--no-build-isolation", "--no-deps", "--no-index",
        "-w", tmp / "dist", src, env=env)
    wheels = list((tmp / "dist").glob("*.whl"))
    tag = f"cp{sys.version_info[0]}{sys.version_info[1]}"
    assert [w.name for w in wheels] == [f"vandrel-{version()}-{tag}-{tag}-linux_x86_64.whl"]
    run(python, "-m", "pip", "install", "--no-index", "--no-build-isolation", wheels[0], env=env)
    return python, env


def version():
    text = (SOURCE / "CMakeLists.txt").read_text()
    return re.search(r"project\(dravik VERSION ([0-9.]+)", text).group(1)


def test_the_wheel_installs_into_a_venv_and_imports_from_there(venv, samples, tmp_path):
    python, env = venv
    out = run(python, "-c", "import sys, vandrel; print(vandrel.__version__); "
              "print(vandrel.__file__.startswith(sys.prefix)); "
              f"print(len(vandrel.open({str(samples / 'portal.dat')!r})))", cwd=tmp_path, env=env)
    assert out.split() == [version(), "True", "10"]


# Lines of a script checked by mypy --strict, and the error each must raise
# (None: it must pass).
TYPED_LINES = [
    ("n: int = len(archive)", None),
    ("e: vandrel.Entry = next(iter(archive)); s: int = e.size", None),
    ("w = archive.weenie(0x0E000003); name: str | None = w['name']", None),
    ("value: int = w['properties']['int'][19]", None),
    ("height: int = archive.landblock(0xA9B4)['heights'][0][8]", None),
    ("o = archive.objects(0xA9B4)[0]; at: tuple[int, int] = (o['grid_x'], o['grid_y'])", None),
    ("wide: list[dict[str, object]] = list(archive.weenies(flat=True))", None),
    ("head: bytes = archive.open(0x06000001).read(4); ids: list[int] = list(archive.keys())", None),
    ("w['nmae']", 'TypedDict "Weenie" has no key "nmae"'),
    ("row: int = archive.landblock(0xA9B4)['heights'][0]", "Incompatible types"),
    ("archive.read('0x06000001')", "incompatible type"),
    ("vandrel.opne('portal.dat')", "has no attribute"),
]


def test_mypy_finds_the_stubs_of_the_installed_package(venv, tmp_path):
    python, env = venv
    script = tmp_path / "typed.py"
    head = ["import vandrel", "archive = vandrel.open('portal.dat')"]
    script.write_text("\n".join(head + [line for line, _ in TYPED_LINES]) + "\n")
    done = subprocess.run([sys.executable, "-m", "mypy", "--strict", "--cache-dir", tmp_path / "cache",
                           "--python-executable", python, script],
                          cwd=tmp_path, env=env, capture_output=True, text=True)
    found = {int(m[1]): m[2] for m in re.finditer(r"^typed\.py:(\d+): error: (.*)$", done.stdout, re.M)}
    expected = {len(head) + 1 + i: error for i, (_, error) in enumerate(TYPED_LINES) if error}
    assert found.keys() == expected.keys(), done.stdout
    for number, error in expected.items():
        assert error in found[number], done.stdout
