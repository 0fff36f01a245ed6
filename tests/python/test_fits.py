"""alphasim.fit: the numbers of alphasim-fit, from a configuration file or a dict."""

import json
import os
import signal
import threading
import time
import tomllib

import numpy as np
import pytest

import alphasim
from conftest import lay_out, run_program

# A short fit of the dead-layer example: few decays, no refits.
SHORT = {
    "deck": "deck",
    "measured": "measured.n42",
    "window_keV": [4900.0, 5600.0],
    "decays": 20000,
    "seed": 1,
    "threads": 0,
    "mc_seeds": 0,
    "output": "fit-output",
    "parameter": [
        {"record": "M14", "field": 2, "min": 0.05, "max": 1.0},
        {"detector": "detDeadLayer", "min": 0.01, "max": 0.5},
        {"detector": "detFwhm", "min": 5.0, "max": 40.0},
    ],
}

TOML = """deck = "deck"
measured = "measured.n42"
window_keV = [4900.0, 5600.0]
decays = 20000
seed = 1
threads = 0
mc_seeds = 0
output = "fit-output"

[[parameter]]
record = "M14"
field = 2
min = 0.05
max = 1.0

[[parameter]]
detector = "detDeadLayer"
min = 0.01
max = 0.5

[[parameter]]
detector = "detFwhm"
min = 5.0
max = 40.0
"""


def fit_with_the_program(folder, config_text):
    """alphasim-fit on `config_text` as folder/fit.toml, named by its whole path (so that the
    messages name the folder as alphasim.fit with `folder` does)."""
    (folder / "fit.toml").write_text(config_text)
    return run_program("alphasim-fit", [folder / "fit.toml"], folder.parent)


@pytest.fixture(scope="module")
def short_fit(tmp_path_factory):
    """The short fit made by alphasim-fit, and by alphasim.fit from a dict in the same folder
    with its result files in another."""
    folder = lay_out("fit-dead-layer", tmp_path_factory.mktemp("fit"), data=False)
    done = fit_with_the_program(folder, TOML)
    assert done.returncode == 0, done.stderr
    lines, told = [], []
    result = alphasim.fit(
        {**SHORT, "output": "py-output"}, folder=folder, on_line=lines.append,
        on_progress=told.append,
    )
    return folder, done, result, lines, told


def test_a_fit_from_a_dict_gives_the_result_files_of_alphasim_fit(short_fit):
    folder, done, result, _, _ = short_fit
    out = folder / "fit-output"
    assert result.toml == (out / "fit-result.toml").read_text()
    assert result.table == (out / "fit-result.txt").read_text()
    assert done.stdout.decode().startswith(result.table)
    assert result.output == folder / "py-output"
    assert result.files == [
        "fit-result.txt", "fit-result.toml", "report.html", "best.deck", "pips450.det",
        "best-spectrum.n42", "best-spectrum.dat", "fit.svg",
    ]
    for name in result.files:
        ours, theirs = (folder / "py-output" / name).read_bytes(), (out / name).read_bytes()
        if name == "report.html":
            # The report names the configuration it came from: a dict here, fit.toml there.
            ours = ours.replace(b"<td>configuration</td><td>configuration</td>",
                                b"<td>configuration</td><td>fit.toml</td>")
        assert ours == theirs, name


def test_the_result_mirrors_fit_result_toml_with_the_windows_arrays(short_fit):
    folder, _, result, _, _ = short_fit
    values = tomllib.loads((folder / "fit-output" / "fit-result.toml").read_text())
    # (as JSON: sigma_mc is nan without refits, which equals nothing)
    assert json.dumps(dict(result), sort_keys=True) == json.dumps(values, sort_keys=True)
    assert result.deviance == values["deviance"] and result["ndf"] == values["ndf"]
    assert [p["name"] for p in result.parameter] == ["M14.2", "detDeadLayer", "detFwhm"]
    assert json.dumps(result.named("detFwhm")) == json.dumps(values["parameter"][2])
    with pytest.raises(AttributeError):
        result.no_such_key
    # The window's channels: the measured file's, with the fit's expectation.
    measured = alphasim.read_spectrum(folder / "measured.n42")
    n = len(result.measured)
    first = result.first_channel
    np.testing.assert_array_equal(result.measured, measured.counts[first:first + n])
    np.testing.assert_array_equal(result.energy_low_keV, measured.energy_keV[first:first + n])
    np.testing.assert_array_equal(result.energy_high_keV, measured.energy_keV[first + 1:first + n + 1])
    assert len(result.expected) == n
    # best-spectrum.dat holds the expectation; the deviance is the Poisson deviance of the two.
    best = alphasim.read_spectrum(folder / "fit-output" / "best-spectrum.n42")
    np.testing.assert_allclose(result.expected, best.counts, rtol=1e-12)
    # (an expectation is floored at 1e-6 counts, as the fit does, in the deviance)
    mu, k = np.maximum(result.expected, 1e-6), result.measured
    logs = np.log(np.where(k > 0, k, 1.0) / mu)
    deviance = 2 * np.sum(mu - k + np.where(k > 0, k * logs, 0.0))
    assert deviance == pytest.approx(result.deviance, abs=1e-3)
    expected = result.expected
    fitted = expected > 0
    assert np.any(~fitted)
    np.testing.assert_allclose(
        result.residuals[fitted], (k - expected)[fitted] / np.sqrt(expected[fitted])
    )
    assert np.all(result.residuals[~fitted] == 0)


def test_progress_and_notes_are_told_as_the_fit_goes(short_fit):
    _, done, result, lines, told = short_fit
    # The notes alphasim-fit prints on standard error (the library is the installed one).
    notes = [line.removeprefix("alphasim-fit: ") for line in done.stderr.decode().splitlines()
             if line.startswith("alphasim-fit: ")]
    assert lines == notes and lines
    progress = [line for line in done.stderr.decode().splitlines()
                if not line.startswith("alphasim-fit: ")]
    assert [p["line"] for p in told] == progress
    assert told[-1]["values"] == pytest.approx([p["best"] for p in result.parameter], abs=0.1)
    assert {"stage", "evaluation", "values", "deviance", "line"} <= set(told[0])


def test_a_fit_from_its_configuration_file_writes_where_alphasim_fit_writes(short_fit, tmp_path):
    _, _, from_dict, _, _ = short_fit
    folder = lay_out("fit-dead-layer", tmp_path, data=False)
    (folder / "fit.toml").write_text(TOML)
    result = alphasim.fit(folder / "fit.toml")
    assert result.output == folder / "fit-output"
    assert set(result.files) <= {p.name for p in result.output.iterdir()}
    # A dict without `output` writes nothing.
    quiet = {k: v for k, v in SHORT.items() if k != "output"}
    again = alphasim.fit(quiet, folder=folder)
    assert again.files == [] and again.output is None
    assert again.toml == result.toml
    assert again.toml.replace(str(folder), "") == from_dict.toml.replace(str(from_dict.output.parent), "")


@pytest.mark.parametrize(
    "change",
    [
        {"window_keV": [100.0, 200.0]},
        {"parameter": [{"detector": "detNothing", "min": 0.0, "max": 1.0}]},
        {"measured": "missing.n42"},
        {"decays": "many"},
    ],
    ids=["window without channels", "unknown detector value", "missing file", "bad value"],
)
def test_a_configuration_that_cannot_be_fitted_raises_alphasim_fits_message(change, tmp_path):
    folder = lay_out("fit-dead-layer", tmp_path, data=False)
    config = {**SHORT, **change}
    from alphasim._fits import _toml_text

    done = fit_with_the_program(folder, _toml_text(config))
    assert done.returncode == 1
    message = done.stderr.decode().strip().splitlines()[-1].removeprefix("alphasim-fit: ")
    with pytest.raises(alphasim.Error) as raised:
        alphasim.fit(folder / "fit.toml")
    assert str(raised.value) == message
    # From a dict, the configuration is named so.
    with pytest.raises(alphasim.Error) as raised:
        alphasim.fit(config, folder=folder)
    assert str(raised.value) == message.replace("fit.toml", "configuration")


def test_ctrl_c_stops_a_fit_after_the_evaluation_under_way(tmp_path):
    folder = lay_out("fit-dead-layer", tmp_path, data=False)
    told = []

    def interrupt_once(progress):
        told.append(progress)
        if len(told) == 1:
            threading.Timer(0.0, os.kill, (os.getpid(), signal.SIGINT)).start()
            time.sleep(0.05)

    with pytest.raises(KeyboardInterrupt):
        quiet = {k: v for k, v in SHORT.items() if k != "output"}
        alphasim.fit(quiet, folder=folder, on_progress=interrupt_once)
    assert len(told) <= 2


@pytest.mark.slow
def test_the_tracer_example_gives_the_numbers_of_alphasim_fit(tmp_path):
    """The whole tracer fit (a minute or more each way): every number of fit-result.toml."""
    folder = lay_out("fit-plutonium-tracer", tmp_path, data=False)
    done = run_program("alphasim-fit", [folder / "fit.toml"], tmp_path)
    assert done.returncode == 0, done.stderr
    expected_toml = (folder / "fit-output" / "fit-result.toml").read_text()
    expected_table = (folder / "fit-output" / "fit-result.txt").read_text()
    result = alphasim.fit(folder / "fit.toml")
    assert result.toml == expected_toml
    assert result.table == expected_table
    # Each nuclide's activity, as the README reads them off.
    activities = {n["name"]: n["activity_Bq"] for n in tomllib.loads(expected_toml)["nuclide"]}
    assert {n["name"]: n["activity_Bq"] for n in result.nuclide} == activities
    assert result.named("Pu-242")["tracer"] is True
    assert result.recovery == tomllib.loads(expected_toml)["recovery"]
