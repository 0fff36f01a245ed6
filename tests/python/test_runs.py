"""alphasim.run: the numbers, report and files of the command line, errors as alphasim.Error,
callbacks, threads and Ctrl-C."""

import os
import re
import signal
import threading
import time

import numpy as np
import pytest

import alphasim
from conftest import ROOT, lay_out, mask_cpu_time, run_program, with_record

FLAGSHIP = "am241-air-filter"


def results_dat(path):
    """The columns of results.dat: lower edge (MeV), centre (MeV), count."""
    rows = [line.split() for line in path.read_text().splitlines()]
    return (
        np.array([float(r[0]) for r in rows]),
        np.array([float(r[1]) for r in rows]),
        np.array([int(r[2]) for r in rows]),
    )


@pytest.fixture(scope="module")
def flagship(tmp_path_factory):
    """The flagship example run by `alphasim --seed 1` in a folder of its own."""
    folder = lay_out(FLAGSHIP, tmp_path_factory.mktemp("cli"))
    done = run_program("alphasim", ["--seed", "1"], folder, (folder / "deck").read_bytes())
    assert done.returncode == 0, done.stderr
    return folder, done.stdout.decode()


def test_flagship_with_seed_1_gives_the_counts_report_and_files_of_the_command_line(
    flagship, tmp_path
):
    cli, printed = flagship
    folder = lay_out(FLAGSHIP, tmp_path / "py")
    inputs = {p.name for p in folder.iterdir()}
    run = alphasim.run(folder / "deck", seed=1)

    lower_mev, _, counts = results_dat(cli / "results.dat")
    assert run.counts.dtype == np.int64
    np.testing.assert_array_equal(run.counts, counts)
    # One edge more than channels; the lower edges as results.dat writes them (MeV, 4 decimals).
    assert len(run.energy_keV) == len(counts) + 1
    np.testing.assert_array_equal(np.round(run.energy_keV[:-1] / 1000.0, 4), lower_mev)
    assert mask_cpu_time(run.report) == mask_cpu_time(printed)
    assert run.warnings == []
    # The files of the command line, byte for byte, and none written in the deck's folder.
    made = sorted(p.name for p in cli.iterdir() if p.name not in inputs)
    assert made == ["lognorm.dat", "position.dat", "result.phd", "results.dat", "summary.txt"]
    assert sorted(run.files) == made
    for name in made:
        assert run.files[name] == (cli / name).read_bytes(), name
    assert {p.name for p in folder.iterdir()} == inputs
    written = run.write(tmp_path / "out")
    assert sorted(p.name for p in written) == made
    assert (tmp_path / "out" / "results.dat").read_bytes() == (cli / "results.dat").read_bytes()
    # The spectrum as result.n42 holds it: the counts on results.dat's binning.
    assert run.spectrum.format == "alphasim"
    np.testing.assert_array_equal(run.spectrum.counts, counts)
    np.testing.assert_array_equal(run.spectrum.energy_keV, run.energy_keV)


def test_a_deck_given_as_text_with_its_files_as_text_runs_as_from_its_folder(flagship):
    cli, _ = flagship
    example = ROOT / "examples" / FLAGSHIP
    deck = (example / "deck").read_text()
    # No folder holds the detector file; the library and the physics data are the package's.
    run = alphasim.run(
        deck, seed=1, folder=ROOT / "tests", files={"pips450.det": (example / "pips450.det").read_text()}
    )
    np.testing.assert_array_equal(run.counts, results_dat(cli / "results.dat")[2])
    for name in ("nuclides.xml", "photoelAttData.dat", "stopping.dat"):
        assert any(
            line.startswith("Using ") and f"/alphasim/data/{name} (no {name} in " in line
            for line in run.report.splitlines()
        ), name


def test_threads_give_the_chunked_answer_of_the_command_line_for_any_count(tmp_path):
    folder = lay_out(FLAGSHIP, tmp_path)
    deck = with_record((folder / "deck").read_text(), "M28", "30000")
    cli = run_program("alphasim", ["--seed", "7", "--threads", "2"], folder, deck.encode())
    assert cli.returncode == 0, cli.stderr
    _, _, counts = results_dat(folder / "results.dat")
    for threads in (1, 2, 0):
        run = alphasim.run(deck, seed=7, threads=threads, folder=folder)
        np.testing.assert_array_equal(run.counts, counts, err_msg=f"threads={threads}")
        assert mask_cpu_time(run.report) == mask_cpu_time(cli.stdout.decode())


def test_warnings_are_the_lines_the_deck_reader_warns_with(tmp_path):
    folder = lay_out(FLAGSHIP, tmp_path)
    deck = with_record((folder / "deck").read_text(), "M29", "y")  # emission into the cone
    cli = run_program("alphasim", ["--seed", "1"], folder, deck.encode())
    warning = "Alpha emission to cone: thin source assumed!"
    assert warning in cli.stdout.decode().splitlines()
    run = alphasim.run(deck, seed=1, folder=folder)
    assert run.warnings == [warning]
    assert mask_cpu_time(run.report) == mask_cpu_time(cli.stdout.decode())


def test_positions_are_every_decays_row_of_the_table_behind_position_dat(flagship, tmp_path):
    cli, _ = flagship
    run = alphasim.run(lay_out(FLAGSHIP, tmp_path) / "deck", seed=1, positions=True)
    p = run.positions
    assert p.dtype.names == ("x_mm", "y_mm", "depth_um")
    rows = (cli / "position.dat").read_text().splitlines()
    assert len(rows) == 10000 and len(p) > 10000  # the file samples the first 10000
    r = np.sqrt(p["x_mm"] * p["x_mm"] + p["y_mm"] * p["y_mm"])
    for i, row in enumerate(rows):
        assert row == "".join(
            f" {v:8.4f}" for v in (p["x_mm"][i], p["y_mm"][i], r[i], p["depth_um"][i])
        ), i
    assert alphasim.run(tmp_path / "deck", seed=1).positions is None  # not asked for


def test_a_deck_that_declines_the_simulation_gives_no_spectrum():
    run = alphasim.run("n   E1\nn   M1\n")
    assert not run.simulated
    assert run.spectrum is None and run.energy_keV is None
    assert len(run.counts) == 0 and run.files == {}
    assert run.report.rstrip().splitlines()[-2] == "*** Done"


BROKEN = [
    # (what, record, values): each stops the run with the program's own message.
    ("a value out of range", "M2", "-6.0"),
    ("a value that is not a number", "M12", "wide"),
    ("a detector file that is not there", "M44", "missing.det"),
    ("a nuclide the library lacks", "M4", "Xx-999"),
    ("a library that is not there", "M3", "missing.xml"),
]


@pytest.mark.parametrize("what,record,values", BROKEN, ids=[b[0] for b in BROKEN])
def test_a_broken_deck_raises_the_programs_message_and_the_interpreter_goes_on(
    what, record, values, tmp_path
):
    folder = lay_out(FLAGSHIP, tmp_path)
    deck = with_record((folder / "deck").read_text(), record, values)
    cli = run_program("alphasim", ["--seed", "1"], folder, deck.encode())
    assert cli.returncode == 1
    printed = cli.stdout.decode()
    # The message of standard error; a quiet stop printed it as the report's last line.
    message = cli.stderr.decode().strip() or printed.strip().splitlines()[-1].strip()
    with pytest.raises(alphasim.Error) as raised:
        alphasim.run(deck, seed=1, folder=folder)
    assert isinstance(raised.value, RuntimeError)
    assert str(raised.value) == message
    assert raised.value.report == printed
    assert alphasim.run("n   E1\nn   M1\n").report  # and the next run goes on


@pytest.mark.parametrize(
    "options,message",
    [
        ({"seed": -1}, "seed takes a whole number from 0 to 4294967295, not -1"),
        ({"seed": 2**32}, "seed takes a whole number from 0 to 4294967295, not 4294967296"),
        ({"seed": 1.5}, "seed takes a whole number from 0 to 4294967295, not 1.5"),
        ({"threads": -1}, "threads takes 0 (every core) or a thread count from 1 to 4096, not -1"),
        ({"threads": 5000}, "threads takes 0 (every core) or a thread count from 1 to 4096, not 5000"),
    ],
)
def test_options_out_of_range_raise_before_the_run(options, message):
    with pytest.raises(alphasim.Error, match="^" + re.escape(message) + "$"):
        alphasim.run("n   E1\nn   M1\n", **options)


def test_a_deck_path_that_is_not_there_raises(tmp_path):
    with pytest.raises(alphasim.Error, match="cannot read the deck .*nowhere"):
        alphasim.run(tmp_path / "nowhere")


def big_deck(folder, decays):
    """The flagship deck with `decays` decays."""
    return with_record((folder / "deck").read_text(), "M28", str(decays))


def test_lines_and_progress_are_told_as_the_run_goes(tmp_path):
    folder = lay_out(FLAGSHIP, tmp_path)
    lines, told = [], []
    run = alphasim.run(
        big_deck(folder, 30000), seed=3, threads=1, folder=folder,
        on_line=lines.append, on_progress=lambda done, total: told.append((done, total)),
    )
    assert "\n".join(lines) + "\n" == run.report
    total = told[-1][1]
    assert told[-1] == (total, total)
    assert [d for d, _ in told] == sorted(d for d, _ in told) and len(told) >= 3
    assert all(t == total for _, t in told)
    # The one stream tells its end only.
    told.clear()
    alphasim.run(folder / "deck", seed=3, on_progress=lambda d, t: told.append((d, t)))
    assert len(told) == 1 and told[0][0] == told[0][1]


def test_an_exception_raised_by_a_callback_ends_the_run_and_is_raised(tmp_path):
    folder = lay_out(FLAGSHIP, tmp_path)

    def refuse(done, total):
        raise ValueError(f"refused at {done}")

    with pytest.raises(ValueError, match="refused at 4096"):
        alphasim.run(big_deck(folder, 30000), seed=3, threads=1, folder=folder, on_progress=refuse)
    assert alphasim.run(folder / "deck", seed=1).simulated


def test_other_python_threads_go_on_while_a_run_works(tmp_path):
    """The GIL is released during the run: a second thread keeps ticking through it."""
    folder = lay_out(FLAGSHIP, tmp_path)
    ticks, stop = [], threading.Event()

    def tick():
        while not stop.is_set():
            ticks.append(time.monotonic())
            time.sleep(0.002)

    ticker = threading.Thread(target=tick)
    ticker.start()
    try:
        start = time.monotonic()
        alphasim.run(big_deck(folder, 200000), seed=1, folder=folder)  # one stream: no callback
        end = time.monotonic()
    finally:
        stop.set()
        ticker.join()
    inside = [t for t in ticks if start < t < end]
    assert end - start > 0.3
    assert len(inside) > 0.2 * (end - start) / 0.002


def test_ctrl_c_stops_a_run_with_threads_between_chunks(tmp_path):
    folder = lay_out(FLAGSHIP, tmp_path)
    told = []

    def interrupt_once(done, total):
        told.append(done)
        if len(told) == 1:  # Ctrl-C from outside, as a terminal sends it
            threading.Timer(0.0, os.kill, (os.getpid(), signal.SIGINT)).start()
            time.sleep(0.05)

    with pytest.raises(KeyboardInterrupt):
        alphasim.run(
            big_deck(folder, 400000), seed=1, threads=1, folder=folder, on_progress=interrupt_once
        )
    assert 1 <= len(told) <= 3  # of some 80 chunks
    assert alphasim.run(folder / "deck", seed=1).simulated


def test_ctrl_c_stops_a_one_stream_run_at_a_mark_of_its_progress_scale(tmp_path):
    # The particle loop without log-normal sizes draws a mark every 10000 decays: that is where
    # a run without threads looks for Ctrl-C.
    folder = lay_out(FLAGSHIP, tmp_path)
    deck = with_record(big_deck(folder, 400000), "M24", "n")
    threading.Timer(0.3, os.kill, (os.getpid(), signal.SIGINT)).start()
    start = time.monotonic()
    with pytest.raises(KeyboardInterrupt):
        alphasim.run(deck, seed=1, folder=folder)
    interrupted = time.monotonic() - start
    start = time.monotonic()
    alphasim.run(deck, seed=1, folder=folder)
    assert interrupted < 0.5 * (time.monotonic() - start)

