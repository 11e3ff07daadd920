"""The build backend of the Python package vandrel (PEP 517): its wheel holds
the package's Python files and stubs as they are and the extension
vandrel._vandrel built by the project's CMake for the interpreter running
the build. The version is the CMake project's. Only the standard library
is used, so a fresh venv builds it offline.

With DRAVIK_BUILD_DIR naming a configured build of the project, only the
extension's target is built there (nothing when it is up to date) and
taken: `make wheel` and the tests package the build directory's extension.
Otherwise a build of its own is configured under build-python/ in the
source tree, for this interpreter, without the test suites."""

import base64
import hashlib
import os
import re
import subprocess
import sys
import sysconfig
import zipfile
from pathlib import Path

ROOT = Path(__file__).resolve().parents[3]
PACKAGE = ROOT / "bindings" / "python" / "vandrel"
NAME = "vandrel"
SUMMARY = ("The game's DAT archives and dravik's VRA archives: entries, records and "
           "whole-archive operations")


def version():
    text = (ROOT / "CMakeLists.txt").read_text(encoding="utf-8")
    return re.search(r"project\(dravik VERSION ([0-9.]+)", text).group(1)


def tag():
    """The wheel's tag for this interpreter: cp311-cp311-linux_x86_64."""
    python = f"cp{sys.version_info[0]}{sys.version_info[1]}"
    platform = sysconfig.get_platform().replace("-", "_").replace(".", "_")
    return f"{python}-{python}{sys.abiflags}-{platform}"


def build_extension():
    """The extension built by CMake, for this interpreter."""
    given = os.environ.get("DRAVIK_BUILD_DIR")
    build = Path(given).resolve() if given else ROOT / "build-python" / tag()
    if not given:
        subprocess.run(["cmake", "-S", str(ROOT), "-B", str(build), "-DCMAKE_BUILD_TYPE=Release",
                        "-DDRAVIK_TESTS=OFF", f"-DPython_EXECUTABLE={sys.executable}"], check=True)
    subprocess.run(["cmake", "--build", str(build), "--target", "vandrel_python",
                    "-j", str(os.cpu_count() or 1)], check=True)
    built = build / "bindings" / "python" / "vandrel" / ("_vandrel" + sysconfig.get_config_var("EXT_SUFFIX"))
    if not built.is_file():
        sys.exit(f"{build} holds no {built.name}: it was configured for another Python "
                 f"than {sys.executable}")
    return built


def metadata():
    return (f"Metadata-Version: 2.1\nName: {NAME}\nVersion: {version()}\nSummary: {SUMMARY}\n"
            "License: MIT\nRequires-Python: >=3.8\n"
            "Classifier: License :: OSI Approved :: MIT License\n"
            "Classifier: Operating System :: POSIX :: Linux\n"
            "Classifier: Programming Language :: Python :: 3\n"
            "Classifier: Typing :: Typed\n")


def record_line(name, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return f"{name},sha256={digest},{len(data)}\n"


def dist_info():
    """The files of the dist-info directory but RECORD, by name."""
    return {
        "METADATA": metadata().encode(),
        "WHEEL": (f"Wheel-Version: 1.0\nGenerator: vandrel_backend\n"
                  f"Root-Is-Purelib: false\nTag: {tag()}\n").encode(),
        "top_level.txt": f"{NAME}\n".encode(),
        "LICENSE": (ROOT / "LICENSE").read_bytes(),
    }


def write_wheel(directory, files):
    """The wheel of `files` (name in the wheel: bytes) and its dist-info."""
    info = f"{NAME}-{version()}.dist-info"
    files = dict(files)
    files.update({f"{info}/{name}": data for name, data in dist_info().items()})
    record = "".join(record_line(name, data) for name, data in files.items())
    files[f"{info}/RECORD"] = (record + f"{info}/RECORD,,\n").encode()
    name = f"{NAME}-{version()}-{tag()}.whl"
    with zipfile.ZipFile(Path(directory) / name, "w", zipfile.ZIP_DEFLATED) as wheel:
        for path, data in files.items():
            entry = zipfile.ZipInfo(path, date_time=(1980, 1, 1, 0, 0, 0))
            entry.external_attr = 0o644 << 16
            wheel.writestr(entry, data, zipfile.ZIP_DEFLATED)
    return name


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    extension = build_extension()
    files = {f"{NAME}/{p.name}": p.read_bytes() for p in sorted(PACKAGE.iterdir())
             if p.suffix in (".py", ".pyi") or p.name == "py.typed"}
    files[f"{NAME}/{extension.name}"] = extension.read_bytes()
    return write_wheel(wheel_directory, files)


def prepare_metadata_for_build_wheel(metadata_directory, config_settings=None):
    info = Path(metadata_directory) / f"{NAME}-{version()}.dist-info"
    info.mkdir(parents=True, exist_ok=True)
    for name, data in dist_info().items():
        (info / name).write_bytes(data)
    return info.name


def get_requires_for_build_wheel(config_settings=None):
    return []
