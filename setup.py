"""The build of the Python package vandrel (see pyproject.toml): the
package's Python files and stubs as they are, and its extension
vandrel._vandrel built by the project's CMake, for the interpreter running
this build. The version is the CMake project's."""

import os
import re
import subprocess
import sys
import sysconfig
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = Path(__file__).resolve().parent


def project_version():
    text = (ROOT / "CMakeLists.txt").read_text(encoding="utf-8")
    return re.search(r"project\(dravik VERSION ([0-9.]+)", text).group(1)


class CMakeBuild(build_ext):
    """Builds the extension's CMake target and copies it into the package.

    With DRAVIK_BUILD_DIR naming a configured build of the project, only the
    target is built there (nothing when it is up to date) and taken: `make
    wheel` and the tests package the build directory's extension. Otherwise a
    build of its own, under setuptools' temporary directory, is configured
    for this interpreter without the test suites."""

    def build_extension(self, ext):
        given = os.environ.get("DRAVIK_BUILD_DIR")
        build = Path(given).resolve() if given else Path(self.build_temp).resolve() / "cmake"
        if not given:
            subprocess.run(["cmake", "-S", str(ROOT), "-B", str(build),
                            "-DCMAKE_BUILD_TYPE=Release", "-DDRAVIK_TESTS=OFF",
                            f"-DPython_EXECUTABLE={sys.executable}"], check=True)
        jobs = str(self.parallel or os.cpu_count() or 1)
        subprocess.run(["cmake", "--build", str(build), "--target", "vandrel_python", "-j", jobs],
                       check=True)
        name = "_vandrel" + sysconfig.get_config_var("EXT_SUFFIX")
        built = build / "bindings" / "python" / "vandrel" / name
        if not built.is_file():
            sys.exit(f"{build} holds no {name}: it was configured for another Python "
                     f"than {sys.executable}")
        target = Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        self.copy_file(str(built), str(target))


setup(
    version=project_version(),
    ext_modules=[Extension("vandrel._vandrel", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    # Beside the CMake build directories, not in one of them.
    options={"build": {"build_base": "build-python"}},
)
