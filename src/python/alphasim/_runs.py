"""Runs of a deck, in-process, with the numbers of the command line."""

from __future__ import annotations

import os
import tempfile
from pathlib import Path
from typing import Callable, Mapping

import numpy as np

from . import _alphasim
from ._spectra import Spectrum, _spectrum

# A thread count beyond this is a typing error, not a machine (as on the command line).
_MAX_THREADS = 4096

POSITION_DTYPE = np.dtype([("x_mm", "<f4"), ("y_mm", "<f4"), ("depth_um", "<f4")])


def _data_folder() -> str:
    """The package's own copy of the physics data and the nuclide library, when it has one."""
    folder = Path(__file__).resolve().parent / "data"
    return str(folder) if folder.is_dir() else ""


class Run:
    """What a run gives: the spectrum, the report and the files the command line writes.

    simulated   False when the deck declined the simulation (record M1)
    energy_keV  channel edges (keV): the lower edge of each channel of results.dat, then the
                upper edge of the last (one more than the channels)
    counts      counts per channel, as results.dat holds them
    report      the text alphasim prints
    warnings    the warnings among it
    positions   with positions=True and a deck that spreads its decays (M22): a structured
                array (x_mm, y_mm, depth_um) of every decay; otherwise None
    spectrum    the spectrum as a Spectrum (as result.n42 holds it); None when the deck declined
                the simulation (record M1)
    files       name -> bytes of every file the run wrote (result.phd, results.dat, ...)
    """

    def __init__(self, outcome: dict, files: dict[str, bytes]):
        self.simulated: bool = outcome["simulated"]
        self.report: str = outcome["report"]
        self.warnings: list[str] = outcome["warnings"]
        self.counts: np.ndarray = np.asarray(outcome["counts"], dtype=np.int64)
        self.spectrum: Spectrum | None = (
            _spectrum(outcome["spectrum"]) if outcome["spectrum"] is not None else None
        )
        self.energy_keV: np.ndarray | None = (
            self.spectrum.energy_keV if self.spectrum is not None else None
        )
        positions = outcome["positions"]
        self.positions: np.ndarray | None = (
            None
            if positions is None
            else np.ascontiguousarray(positions, dtype=np.float32).view(POSITION_DTYPE)[:, 0]
        )
        self.files: dict[str, bytes] = files

    def write(self, folder: str | os.PathLike) -> list[Path]:
        """Writes the files of the run into `folder` (made when missing); returns their paths."""
        target = Path(folder)
        target.mkdir(parents=True, exist_ok=True)
        written = []
        for name, data in self.files.items():
            path = target / name
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_bytes(data)
            written.append(path)
        return written

    def __repr__(self) -> str:
        return (
            f"<alphasim.Run: {len(self.counts)} channels, {int(self.counts.sum())} counts, "
            f"files {', '.join(self.files) or 'none'}>"
        )


def _deck_bytes(deck: str | os.PathLike) -> tuple[bytes, Path | None]:
    """The deck's bytes, and its folder when it was given as a file. A text of one line is
    taken for a path: a deck has many records."""
    if isinstance(deck, os.PathLike) or (isinstance(deck, str) and "\n" not in deck):
        path = Path(deck)
        try:
            return path.read_bytes(), path.resolve().parent
        except OSError as e:
            raise _alphasim.Error(f'cannot read the deck "{path}": {e.strerror}') from None
    if isinstance(deck, str):
        return deck.encode(), None
    raise TypeError("deck: the deck's text or the path of a deck file")


def _check_options(seed, threads) -> None:
    if seed is not None and not (isinstance(seed, int) and 0 <= seed <= 0xFFFFFFFF):
        raise _alphasim.Error(f"seed takes a whole number from 0 to 4294967295, not {seed!r}")
    if threads is not None and not (isinstance(threads, int) and 0 <= threads <= _MAX_THREADS):
        raise _alphasim.Error(
            f"threads takes 0 (every core) or a thread count from 1 to {_MAX_THREADS}, "
            f"not {threads!r}"
        )


def _read_folder_with(files: Mapping[str, str | bytes], folder: Path, scratch: Path) -> Path:
    """A folder holding `files`, and beside them (as links) everything of `folder` they do not
    replace."""
    for name, content in files.items():
        path = scratch / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(content.encode() if isinstance(content, str) else bytes(content))
    if folder.is_dir():
        for entry in folder.iterdir():
            if not (scratch / entry.name).exists():
                (scratch / entry.name).symlink_to(entry.resolve())
    return scratch


def run(
    deck: str | os.PathLike,
    seed: int | None = None,
    threads: int | None = None,
    folder: str | os.PathLike | None = None,
    files: Mapping[str, str | bytes] | None = None,
    range_tables: bool = False,
    on_line: Callable[[str], None] | None = None,
    on_progress: Callable[[int, int], None] | None = None,
    positions: bool = False,
) -> Run:
    """Runs a deck as `alphasim [--seed N] [--threads N] [--range-tables] < deck` does.

    deck          the deck's text, or the path of a deck file
    seed          as --seed: the same seed gives the same numbers as the command line
    threads       as --threads: the decays in chunks on that many threads (0: every core), the
                  same answer for any count; None runs them as one stream, as alphasim without
                  --threads
    folder        where the deck's files (nuclide library, detector file) are found, as in the
                  working directory of alphasim; by default the deck file's folder, or the
                  current one for a deck given as text. Physics data files not there come from
                  the package's data (or the installed ones), with a line saying so
    files         the deck's files given as name -> text (or bytes): they are used in place of
                  files of the same name in `folder`
    range_tables  as --range-tables
    on_line       called with each line of the report as it is printed (the particle loop's
                  progress scale aside)
    on_progress   called with (decays followed, decays in all) after each chunk of a run with
                  threads, at the end of a one-stream run
    positions     keep the decay positions (the table behind position.dat, every row)

    The run's files (result.phd, results.dat, ...) are kept in the Run (Run.files, Run.write);
    none is written in `folder`. A run that stops raises alphasim.Error with the program's
    message (its report so far in the error's `report`). Ctrl-C stops a run with threads
    between two chunks, a run without at the next mark of the particle loop's progress scale
    (every 10000 decays when it draws one), and raises KeyboardInterrupt.
    """
    _check_options(seed, threads)
    text, deck_folder = _deck_bytes(deck)
    if folder is not None:
        read_folder = Path(folder)
    else:
        read_folder = deck_folder if deck_folder is not None else Path.cwd()
    with tempfile.TemporaryDirectory(prefix="alphasim-run-") as scratch:
        scratch = Path(scratch)
        written = scratch / "out"
        written.mkdir()
        if files:
            read_folder = _read_folder_with(files, read_folder, scratch / "in")
        outcome = _alphasim.run(
            text,
            seed,
            threads,
            str(read_folder),
            str(written),
            _data_folder(),
            bool(range_tables),
            bool(positions),
            on_line,
            on_progress,
        )
        if outcome["stop"] is not None:
            report = outcome["report"]
            # (without the blanks a padded field leaves at its end)
            message = (outcome["stop"] or _last_line(report)).strip() or "the run stopped"
            error = _alphasim.Error(message)
            error.report = report
            raise error
        kept = {
            path.relative_to(written).as_posix(): path.read_bytes()
            for path in sorted(written.rglob("*"))
            if path.is_file()
        }
    return Run(outcome, kept)


def _last_line(text: str) -> str:
    lines = [line.strip() for line in text.splitlines() if line.strip()]
    return lines[-1] if lines else ""
