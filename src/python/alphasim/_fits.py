"""Fits of a measured spectrum, as alphasim-fit makes them."""

from __future__ import annotations

import json
import math
import os
from collections.abc import Mapping
from pathlib import Path
from typing import Any, Callable, Iterator

import numpy as np

from . import _alphasim

try:
    import tomllib
except ModuleNotFoundError:  # Python before 3.11
    import tomli as tomllib


class FitResult(Mapping):
    """What a fit found: every key of fit-result.toml, as item (result["deviance"]) and as
    attribute (result.deviance), with the [[parameter]] and [[nuclide]] tables as lists of
    dicts (result.parameter, result.nuclide); keys that later versions add to fit-result.toml
    come along as they are. Beside them, the channels of the fit window:

    energy_low_keV, energy_high_keV   edges of each channel (the measured file's calibration,
                                      corrected by the fitted offset and gain when fitted)
    measured, expected                measured counts and the fit's expectation per channel
    residuals                         (measured - expected) / sqrt(expected), as fit.svg draws
                                      them (0 where nothing is expected)
    table                             the text of fit-result.txt (alphasim-fit's output)
    toml                              the text of fit-result.toml
    files, output                     the result files written, and their folder (or None)
    """

    def __init__(self, outcome: dict):
        self.toml: str = outcome["toml"]
        self.table: str = outcome["table"]
        self._values: dict[str, Any] = tomllib.loads(self.toml)
        self.energy_low_keV: np.ndarray = np.asarray(outcome["low"])
        self.energy_high_keV: np.ndarray = np.asarray(outcome["high"])
        self.measured: np.ndarray = np.asarray(outcome["measured"])
        self.expected: np.ndarray = np.asarray(outcome["expected"])
        self.first_channel: int = outcome["first_channel"]
        self.files: list[str] = list(outcome["files"])
        self.output: Path | None = Path(outcome["output"]) if outcome["output"] else None

    @property
    def residuals(self) -> np.ndarray:
        """(measured - expected) / sqrt(expected) per channel; 0 where nothing is expected."""
        mu = self.expected
        safe = np.where(mu > 0, mu, 1.0)
        return np.where(mu > 0, (self.measured - mu) / np.sqrt(safe), 0.0)

    def named(self, name: str) -> dict[str, Any]:
        """The [[parameter]] or [[nuclide]] table of `name` ("detDeadLayer", "Pu-239")."""
        for key in ("parameter", "nuclide"):
            for entry in self._values.get(key, []):
                if entry.get("name") == name:
                    return entry
        raise KeyError(name)

    def __getitem__(self, key: str) -> Any:
        return self._values[key]

    def __iter__(self) -> Iterator[str]:
        return iter(self._values)

    def __len__(self) -> int:
        return len(self._values)

    def __getattr__(self, name: str) -> Any:
        values = self.__dict__.get("_values", {})
        if name in values:
            return values[name]
        raise AttributeError(f"the fit result has no key '{name}'")

    def __dir__(self):
        return sorted(set(super().__dir__()) | set(self._values))

    def __repr__(self) -> str:
        best = ", ".join(f"{p['name']}={p['best']:.5g}" for p in self._values.get("parameter", []))
        return (
            f"<alphasim.FitResult: {best}; deviance {self._values.get('deviance', math.nan):.3f}"
            f" for ndf {self._values.get('ndf')}>"
        )


def _toml_value(value: Any, where: str) -> str:
    if isinstance(value, bool):
        return "true" if value else "false"
    if isinstance(value, (int, np.integer)):
        return str(int(value))
    if isinstance(value, (float, np.floating)):
        text = repr(float(value))  # "0.1", "1e-05", "inf", "nan": TOML floats as they stand
        return text if ("." in text or "e" in text or "n" in text) else text + ".0"
    if isinstance(value, (str, os.PathLike)):
        # A JSON string is a TOML basic string: the same escapes.
        return json.dumps(os.fspath(value), ensure_ascii=False)
    if isinstance(value, (list, tuple, np.ndarray)):
        return "[" + ", ".join(_toml_value(v, where) for v in value) + "]"
    raise _alphasim.Error(f"configuration: key '{where}': {value!r} is not a TOML value")


def _toml_text(config: Mapping[str, Any]) -> str:
    """The TOML text of a configuration given as a dict: plain keys first, then the tables (a
    list of dicts is an array of tables, [[nuclide]], [[parameter]])."""
    lines, tables = [], []
    for key, value in config.items():
        if isinstance(value, Mapping):
            tables.append(f"\n[{key}]")
            tables.extend(f"{k} = {_toml_value(v, key + '.' + k)}" for k, v in value.items())
        elif isinstance(value, (list, tuple)) and value and all(
            isinstance(v, Mapping) for v in value
        ):
            for entry in value:
                tables.append(f"\n[[{key}]]")
                tables.extend(f"{k} = {_toml_value(v, key + '.' + k)}" for k, v in entry.items())
        else:
            lines.append(f"{key} = {_toml_value(value, key)}")
    return "\n".join(lines + tables) + "\n"


def fit(
    config: str | os.PathLike | Mapping[str, Any],
    folder: str | os.PathLike | None = None,
    on_line: Callable[[str], None] | None = None,
    on_progress: Callable[[dict], None] | None = None,
) -> FitResult:
    """Fits as `alphasim-fit CONFIG` does.

    config       the path of a fit configuration (TOML), or a dict with its keys (deck,
                 measured, window_keV, [[parameter]] tables as a list of dicts, ...)
    folder       for a dict: where its paths start (default: the current folder); a file's
                 paths start at its own folder
    on_line      called with each warning and note as the fit finds it
    on_progress  called after each evaluation with {stage, evaluation, values, deviance, line}

    A configuration file writes its result files into its `output` folder (fit-output by
    default), as alphasim-fit does; a dict writes them only when it names an `output` folder.
    Errors raise alphasim.Error with alphasim-fit's message; Ctrl-C stops the fit after the
    evaluation under way and raises KeyboardInterrupt.
    """
    if not _alphasim.has_fit:
        raise _alphasim.Error("this alphasim was built without the fit (toml++ and NLopt)")
    if isinstance(config, Mapping):
        start = Path(folder) if folder is not None else Path.cwd()
        outcome = _alphasim.fit_text(
            _toml_text(config),
            "configuration",
            str(start),
            os.fspath(config.get("output", "")),
            on_line,
            on_progress,
        )
    else:
        outcome = _alphasim.fit_file(os.fspath(config), on_line, on_progress)
    return FitResult(outcome)
