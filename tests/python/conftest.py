"""What the Python module's tests share: the source tree, the programs of the build they are
compared with, and scratch folders holding an example as run-example.sh lays it out."""

import os
import re
import shutil
import subprocess
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
BUILD = Path(os.environ.get("ALPHASIM_BUILD", ROOT / "build"))
DATA_FILES = ("stopping.dat", "photoelAttData.dat", "nuclides.xml")


def pytest_configure(config):
    config.addinivalue_line(
        "markers", "slow: whole fits of a minute or more (ctest pythonHeavy, label heavy)"
    )


def program(name: str) -> str:
    path = BUILD / name
    if not path.exists():
        pytest.fail(f"{path} is missing: build the programs first (make)")
    return str(path)


def run_program(name: str, args=(), folder=None, stdin=None) -> subprocess.CompletedProcess:
    """One of the programs of the build, as a user starts it."""
    return subprocess.run(
        [program(name), *map(str, args)],
        cwd=folder,
        input=stdin,
        capture_output=True,
        check=False,
    )


def mask_cpu_time(text: str) -> str:
    return re.sub(r"CPU time: .*", "CPU time: (masked)", text)


def lay_out(example: str, folder: Path, data: bool = True) -> Path:
    """The files of examples/<example> in `folder`, with the physics data beside them when
    `data`, as the command line runs it."""
    folder.mkdir(parents=True, exist_ok=True)
    for entry in (ROOT / "examples" / example).iterdir():
        if entry.is_file():
            shutil.copy(entry, folder / entry.name)
    if data:
        for name in DATA_FILES:
            shutil.copy(ROOT / "data" / name, folder / name)
    return folder


def with_record(deck: str, label: str, values: str) -> str:
    """`deck` with the values of the record labelled `label` (the label follows the values on
    the record's line, as in the annotated decks) replaced by `values`."""
    lines = deck.splitlines(keepends=True)
    for i, line in enumerate(lines):
        fields = line.split()
        if label in fields[1:]:
            at = line.index(" " + label + " ") if " " + label + " " in line else len(line)
            lines[i] = f"{values:<18} {line[at:].lstrip()}"
            return "".join(lines)
    raise KeyError(label)
