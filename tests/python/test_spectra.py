"""alphasim.read_spectrum and write_n42 against alphasim-spectrum, for every fixture file."""

import numpy as np
import pytest

import alphasim
from conftest import ROOT, run_program

# Side files are read with the spectrum they belong to; the notes beside the fixtures are text.
NOT_SPECTRA = {".md", ".txt", ".mcd", ".spa_par"}


def fixture_files():
    files = [
        p
        for p in sorted((ROOT / "tests" / "fixtures" / "spectra").rglob("*"))
        if p.is_file() and p.suffix not in NOT_SPECTRA
    ]
    # The small files of every layout (and the odd ones) that seed the fuzzers.
    for layout in ("chn", "cnf", "spe", "n42", "mca", "phd", "text"):
        files += sorted((ROOT / "tests" / "fuzz" / "corpus" / layout).iterdir())
    return files


FILES = fixture_files()


def info_lines(text):
    """The `key: value` lines of alphasim-spectrum info, each key with its values in order."""
    fields = {}
    for line in text.splitlines():
        key, _, value = line.partition(": ")
        fields.setdefault(key, []).append(value)
    return fields


def number(text):
    return None if text == "none" else float(text)


@pytest.mark.parametrize("path", FILES, ids=[str(p.relative_to(ROOT)) for p in FILES])
def test_every_fixture_reads_with_the_numbers_alphasim_spectrum_info_prints(path):
    cli = run_program("alphasim-spectrum", ["info", path])
    if cli.returncode != 0:
        # A file the readers refuse: the same message as an error.
        with pytest.raises(alphasim.Error) as raised:
            alphasim.read_spectrum(path)
        assert str(raised.value) == cli.stderr.decode().strip()
        return
    printed = cli.stdout.decode()
    info = info_lines(printed)
    s = alphasim.read_spectrum(path)
    assert s.info == printed
    assert s.format == info["format"][0]
    assert len(s.counts) == int(info["channels"][0])
    assert s.counts.dtype == np.float64
    # %.10g of the file's numbers, read back.
    assert float(f"{s.counts.sum():.10g}") == number(info["counts"][0])
    for key, value in (("live time", s.live_time_s), ("real time", s.real_time_s)):
        expected = number(info[key][0])
        assert (value is None) == (expected is None), key
        if value is not None:
            assert float(f"{value:.10g}") == expected, key
    assert (s.start or "none") == info["start"][0]
    calibration = [] if info["calibration"][0] == "none" else info["calibration"][0].split()
    assert [float(f"{c:.10g}") for c in s.calibration] == [float(c) for c in calibration]
    assert s.warnings == info.get("warning", [])
    assert s.remarks == info.get("remark", [])
    assert s.title == info.get("title", [""])[0]
    if s.calibration:
        low, _, high = info["energy range"][0].removesuffix(" keV").partition(" to ")
        edges = s.energy_keV
        assert len(edges) == len(s.counts) + 1
        assert (float(f"{edges[0]:.10g}"), float(f"{edges[-1]:.10g}")) == (float(low), float(high))
        assert np.all(np.diff(edges) > 0)
    else:
        assert s.energy_keV is None


@pytest.mark.parametrize(
    "name", ["halfmoonbay.cnf", "halfmoonbay.chn", "real-alpha/3Cal.dat", "lab-layouts/run7.asc"]
)
def test_write_n42_writes_what_alphasim_spectrum_convert_writes(name, tmp_path):
    source = ROOT / "tests" / "fixtures" / "spectra" / name
    cli = run_program("alphasim-spectrum", ["convert", source, "-o", tmp_path / "cli.n42"])
    assert cli.returncode == 0, cli.stderr
    s = alphasim.read_spectrum(source)
    alphasim.write_n42(s, tmp_path / "py.n42")
    assert (tmp_path / "py.n42").read_bytes() == (tmp_path / "cli.n42").read_bytes()
    back = alphasim.read_spectrum(tmp_path / "py.n42")
    np.testing.assert_array_equal(back.counts, s.counts)
    assert (back.live_time_s, back.real_time_s, back.start) == (s.live_time_s, s.real_time_s, s.start)
    if s.calibration:
        np.testing.assert_allclose(back.energy_keV, s.energy_keV, rtol=1e-12, atol=1e-9)


def test_a_spectrum_made_in_python_is_written_and_read_back(tmp_path):
    counts = np.array([0, 3, 10, 4, 1, 0], dtype=np.int32)
    made = alphasim.Spectrum(
        counts=counts, calibration=[4000.0, 2.5], live_time_s=600.0, real_time_s=601.5,
        start="2025-06-01T08:30:00", title="made in Python", remarks=["one remark"],
    )
    np.testing.assert_array_equal(made.energy_keV, 4000.0 + 2.5 * np.arange(7))
    alphasim.write_n42(made, tmp_path / "made.n42")
    back = alphasim.read_spectrum(tmp_path / "made.n42")
    np.testing.assert_array_equal(back.counts, counts)
    np.testing.assert_allclose(back.energy_keV, made.energy_keV, rtol=0, atol=1e-9)
    assert (back.live_time_s, back.real_time_s, back.start, back.title) == (
        600.0, 601.5, "2025-06-01T08:30:00", "made in Python"
    )
    assert "one remark" in back.remarks


def test_files_that_cannot_be_read_raise_alphasim_error(tmp_path):
    garbage = tmp_path / "garbage.chn"
    garbage.write_bytes(b"\x00\x01 not a spectrum at all")
    for path in (garbage, tmp_path / "missing.spe"):
        cli = run_program("alphasim-spectrum", ["info", path])
        with pytest.raises(alphasim.Error) as raised:
            alphasim.read_spectrum(path)
        assert str(raised.value) == cli.stderr.decode().strip()
    with pytest.raises(alphasim.Error, match="cannot"):
        alphasim.write_n42(alphasim.Spectrum(counts=[1, 2]), tmp_path / "no" / "such" / "x.n42")


def test_text_of_a_file_that_is_not_utf8_comes_with_replacement_characters(tmp_path):
    # A title in Latin-1, as older MCA software writes it: the reader keeps the bytes, the module
    # gives a str with U+FFFD in place of the byte that is not UTF-8.
    spe = (ROOT / "tests" / "fuzz" / "corpus" / "spe" / "am241.spe").read_bytes()
    path = tmp_path / "latin1.spe"
    path.write_bytes(spe.replace(b"Am-241 check source", b"Am-241 Pr\xfcfquelle"))
    s = alphasim.read_spectrum(path)
    assert s.title == "Am-241 Pr\ufffdfquelle"
    assert "title: Am-241 Pr\ufffdfquelle" in s.info.splitlines()
