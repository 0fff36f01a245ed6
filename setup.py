"""Builds the compiled part of alphasim for pip with the project's own CMake (the target
alphasim_python) and lays it, with the physics data, into the package; pyproject.toml holds the
rest."""

import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

SOURCE = Path(__file__).resolve().parent


def project_version() -> str:
    text = (SOURCE / "CMakeLists.txt").read_text()
    return re.search(r"project\(alphasim VERSION ([0-9.]+)", text).group(1)


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        build = Path(self.build_temp).resolve() / "cmake"
        configure = [
            "cmake", "-S", str(SOURCE), "-B", str(build),
            "-DCMAKE_BUILD_TYPE=Release",
            "-DALPHASIM_PYTHON=ON",
            "-DALPHASIM_TESTS=OFF",
            f"-DPython_EXECUTABLE={sys.executable}",
        ]
        try:
            import pybind11

            configure.append(f"-Dpybind11_DIR={pybind11.get_cmake_dir()}")
        except ImportError:
            pass
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(os.cpu_count() or 2)
        subprocess.run(configure, check=True)
        subprocess.run(["cmake", "--build", str(build), "--target", "alphasim_python", "-j", jobs],
                       check=True)
        built = build / "python" / "alphasim"
        target = Path(self.get_ext_fullpath(ext.name)).parent
        target.mkdir(parents=True, exist_ok=True)
        for module in built.glob("_alphasim*.so"):
            shutil.copy2(module, target / module.name)
        shutil.copytree(built / "data", target / "data", dirs_exist_ok=True)


setup(
    version=project_version(),
    ext_modules=[Extension("alphasim._alphasim", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
)
