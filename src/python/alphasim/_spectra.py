"""Spectrum files: read in every format alphasim reads, written as N42."""

from __future__ import annotations

import os
from dataclasses import dataclass, field

import numpy as np

from . import _alphasim


@dataclass
class Spectrum:
    """One pulse-height spectrum, as alphasim's readers give it.

    The calibration is keV = c0 + c1*i + c2*i^2 (+ ...), with i counted from 0 at the lower edge
    of the first channel, whatever convention the file used (`calibration_note` says how it was
    converted); `energy_keV` holds the channel edges it gives (one more than the channels), or
    None without a calibration.
    """

    counts: np.ndarray
    calibration: list[float] = field(default_factory=list)
    live_time_s: float | None = None
    real_time_s: float | None = None
    start: str | None = None  # ISO 8601
    title: str = ""
    remarks: list[str] = field(default_factory=list)
    warnings: list[str] = field(default_factory=list)
    format: str = ""  # "chn", "spe", "cnf", "n42", "phd", "mca", "text"; "alphasim" for a run's
    detector: str = ""
    calibration_note: str = ""
    side_files: list[str] = field(default_factory=list)
    notes: list[str] = field(default_factory=list)  # what a reader settled, as `info` says it
    first_channel: int = 0  # the MCA's number of the first channel (a table may start elsewhere)

    def __post_init__(self):
        self.counts = np.asarray(self.counts, dtype=np.float64)
        self.calibration = [float(c) for c in self.calibration]

    @property
    def energy_keV(self) -> np.ndarray | None:
        """Channel edges (keV): lower edge of each channel, then the upper edge of the last."""
        if not self.calibration:
            return None
        return _alphasim.channel_edges(self.calibration, len(self.counts))

    @property
    def info(self) -> str:
        """What the spectrum holds, as `alphasim-spectrum info` prints it."""
        return _alphasim.spectrum_info(self._fields())

    def _fields(self) -> dict:
        return {
            "counts": self.counts,
            "calibration": self.calibration,
            "live_time_s": self.live_time_s,
            "real_time_s": self.real_time_s,
            "start": self.start,
            "title": self.title,
            "remarks": list(self.remarks),
            "warnings": list(self.warnings),
            "format": self.format,
            "detector": self.detector,
            "calibration_note": self.calibration_note,
            "side_files": list(self.side_files),
            "notes": list(self.notes),
            "first_channel": int(self.first_channel),
        }


def _spectrum(fields: dict) -> Spectrum:
    return Spectrum(**fields)


def read_spectrum(path: str | os.PathLike) -> Spectrum:
    """Reads a spectrum file of any format alphasim reads (ORTEC .Chn and .Spe, Canberra .CNF,
    N42 XML, IMS2.0 PHD, Amptek .mca, text tables), found by its content; side files beside it
    (a ComTec .mcd report, a .spa_par calibration) are read with it."""
    return _spectrum(_alphasim.read_spectrum(os.fspath(path)))


def write_n42(spectrum: Spectrum, path: str | os.PathLike) -> None:
    """Writes `spectrum` as an N42.42-2012 file (its calibration as three lower-edge
    coefficients)."""
    _alphasim.write_n42(spectrum._fields(), os.fspath(path))
