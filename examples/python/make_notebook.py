"""Writes fit_measured_spectrum.ipynb from fit_measured_spectrum.py: each `# %%` section of the
script is a cell of the notebook (`# %% [markdown]` a text cell, its lines without their "# ").
The notebook is only ever made from the script, so the two hold the same cells; a test checks
that the committed notebook is what this writes.

    python3 examples/python/make_notebook.py
"""

import json
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
SCRIPT = HERE / "fit_measured_spectrum.py"
NOTEBOOK = HERE / "fit_measured_spectrum.ipynb"


def cells(script: str) -> list[dict]:
    sections: list[tuple[str, list[str]]] = []
    for line in script.splitlines():
        if line.startswith("# %%"):
            kind = "markdown" if line.strip() == "# %% [markdown]" else "code"
            sections.append((kind, []))
        elif sections:
            sections[-1][1].append(line)
    out = []
    for kind, lines in sections:
        while lines and not lines[-1].strip():
            lines.pop()
        while lines and not lines[0].strip():
            lines.pop(0)
        if kind == "markdown":
            lines = [line[2:] if line.startswith("# ") else line.lstrip("#") for line in lines]
        source = [line + "\n" for line in lines]
        if source:
            source[-1] = source[-1].rstrip("\n")
        cell = {"cell_type": kind, "metadata": {}, "source": source}
        if kind == "code":
            cell.update(execution_count=None, outputs=[])
        out.append(cell)
    return out


def notebook_text(script: str) -> str:
    notebook = {
        "cells": cells(script),
        "metadata": {
            "kernelspec": {"display_name": "Python 3", "language": "python", "name": "python3"},
            "language_info": {"name": "python"},
        },
        "nbformat": 4,
        "nbformat_minor": 4,
    }
    return json.dumps(notebook, indent=1, ensure_ascii=False) + "\n"


if __name__ == "__main__":
    NOTEBOOK.write_text(notebook_text(SCRIPT.read_text()))
    print(f"wrote {NOTEBOOK}", file=sys.stderr)
