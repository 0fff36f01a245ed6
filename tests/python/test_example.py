"""examples/python: the script runs headless, and the notebook holds the script's cells."""

import json
import os
import runpy
import shutil
import subprocess
import sys
from pathlib import Path

import alphasim
from conftest import ROOT

EXAMPLE = ROOT / "examples" / "python"


def test_the_example_script_reads_fits_and_plots(tmp_path):
    # The script finds the example's folder as it is laid out in the repository.
    for name in ("python", "fit-dead-layer"):
        shutil.copytree(ROOT / "examples" / name, tmp_path / "examples" / name)
    done = subprocess.run(
        [sys.executable, "examples/python/fit_measured_spectrum.py"],
        cwd=tmp_path,
        # The package this test imports, wherever it is (build/python, installed).
        env={**os.environ, "MPLBACKEND": "Agg",
             "PYTHONPATH": str(Path(alphasim.__file__).resolve().parents[1])},
        capture_output=True,
        text=True,
        check=False,
    )
    assert done.returncode == 0, done.stderr
    assert (tmp_path / "fit-dead-layer.png").read_bytes().startswith(b"\x89PNG")
    lines = done.stdout.splitlines()
    assert lines[-1] == "Picture: fit-dead-layer.png"
    for name in ("M14.2", "detDeadLayer", "detFwhm"):
        assert any(line.startswith(name + " ") for line in lines), name


def test_the_notebook_is_made_of_the_scripts_cells():
    notebook_text = runpy.run_path(str(EXAMPLE / "make_notebook.py"))["notebook_text"]
    script = (EXAMPLE / "fit_measured_spectrum.py").read_text()
    committed = (EXAMPLE / "fit_measured_spectrum.ipynb").read_text()
    assert committed == notebook_text(script), (
        "the notebook is stale: python3 examples/python/make_notebook.py"
    )
    # Every line of the script's code is in a code cell, in order.
    code = "".join(
        "".join(cell["source"]) + "\n"
        for cell in json.loads(committed)["cells"]
        if cell["cell_type"] == "code"
    )
    script_code = [
        line for line in script.splitlines() if line.strip() and not line.startswith("#")
    ]
    assert [line for line in code.splitlines() if line.strip() and not line.startswith("#")] == (
        script_code
    )
