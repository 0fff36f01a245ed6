#!/usr/bin/env python3
"""The page in headless Chromium, opened from the file system as a user would open it, against
the command-line programs of the native build: the same results.dat, result files and report as
alphasim --threads 1, the deck saved as it was loaded, the reader's messages beside the fields,
a dropped spectrum's info as alphasim-spectrum prints it, a short fit, and a screenshot.

    /usr/bin/python3 tests/web/test_page.py --page build-web/alphasim.html --build build
"""
import argparse
import base64
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile
import time
import tomllib
import unittest

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select

REPO = pathlib.Path(__file__).resolve().parents[2]
OPTIONS = argparse.Namespace(page=None, build=None)


def run_cli(example, seed, extra_args=(), deck_text=None):
    """Runs alphasim in a scratch copy of the example folder with the physics data, as
    examples/run-example.sh does; returns (folder, report)."""
    folder = pathlib.Path(tempfile.mkdtemp(prefix=f"web-{example}-"))
    shutil.copytree(REPO / "examples" / example, folder, dirs_exist_ok=True)
    for name in ("stopping.dat", "photoelAttData.dat", "nuclides.xml"):
        shutil.copy(REPO / "data" / name, folder)
    deck = deck_text if deck_text is not None else (folder / "deck").read_text()
    result = subprocess.run(
        [str(OPTIONS.build / "alphasim"), "--seed", str(seed), "--threads", "1", *extra_args],
        input=deck, capture_output=True, text=True, cwd=folder, check=True)
    return folder, result.stdout


def without_cpu_time(report):
    return re.sub(r"(?m)^CPU time: .*$", "CPU time: (masked)", report)


def without_start_time(text):
    """result.n42 and result.csv name the time the run was made."""
    text = re.sub(rb"<StartDateTime>[^<]*</StartDateTime>", b"<StartDateTime/>", text)
    return re.sub(rb"(?m)^# start: .*$", b"# start:", text)


class Page(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.downloads = pathlib.Path(tempfile.mkdtemp(prefix="web-downloads-"))
        options = webdriver.ChromeOptions()
        options.binary_location = "/usr/bin/chromium"
        for argument in ("--headless=new", "--no-sandbox", "--disable-dev-shm-usage", "--window-size=1400,1700",
                         "--allow-file-access-from-files"):
            options.add_argument(argument)
        options.add_experimental_option("prefs", {"download.default_directory": str(cls.downloads),
                                                  "download.prompt_for_download": False})
        cls.browser = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
        cls.browser.set_script_timeout(300)

    @classmethod
    def tearDownClass(cls):
        cls.browser.quit()

    def open(self, fragment=""):
        url = OPTIONS.page.resolve().as_uri() + (f"#{fragment}" if fragment else "")
        self.browser.get("about:blank")
        self.browser.get(url)
        self.wait_for_state({"ready", "running", "done", "error"})

    def wait_for_state(self, states, seconds=240):
        end = time.time() + seconds
        while time.time() < end:
            state = self.browser.find_element(By.TAG_NAME, "body").get_attribute("data-state")
            if state in states:
                return state
            time.sleep(0.1)
        self.fail(f"the page did not reach {states} in {seconds} s (it is {state})")

    def wait_for(self, script, seconds=60):
        end = time.time() + seconds
        while time.time() < end:
            value = self.browser.execute_script(script)
            if value:
                return value
            time.sleep(0.1)
        self.fail(f"waited {seconds} s for: {script}")

    def page_file(self, name):
        """A file of the last run, as the page holds it (bytes)."""
        encoded = self.browser.execute_script(
            "const b = alphasim.state.outputs[arguments[0]]; if (!b) return null;"
            "let s = ''; for (const c of b) s += String.fromCharCode(c); return btoa(s);", name)
        self.assertIsNotNone(encoded, f"the page has no {name}")
        return base64.b64decode(encoded)

    def wait_for_checked(self):
        """The checker has read the deck as it now stands."""
        self.browser.execute_async_script("alphasim.checkAll().then(arguments[arguments.length - 1])")

    def field(self, label, index=0, which="deck"):
        rows = self.browser.find_elements(By.CSS_SELECTOR, f'.record[data-which="{which}"][data-label="{label}"]')
        self.assertEqual(len(rows), 1, f"one row of {label}")
        return rows[0].find_elements(By.CSS_SELECTOR, "input")[index]

    def type_into(self, label, value, index=0, which="deck"):
        field = self.field(label, index, which)
        field.clear()
        field.send_keys(value)
        # Leaving the field commits a change of structure (a count, a shape).
        self.browser.execute_script("arguments[0].dispatchEvent(new Event('change'))", field)
        self.wait_for_checked()

    def messages(self, label, which="deck"):
        row = self.browser.find_element(By.CSS_SELECTOR, f'.record[data-which="{which}"][data-label="{label}"]')
        return [m.text for m in row.find_elements(By.CSS_SELECTOR, ".message")]

    def saved(self, button, name):
        """Clicks a save button and returns the downloaded file's text."""
        target = self.downloads / name
        if target.exists():
            target.unlink()
        self.browser.find_element(By.ID, button).click()
        end = time.time() + 30
        while time.time() < end:
            if target.exists() and not (self.downloads / (name + ".crdownload")).exists():
                return target.read_text()
            time.sleep(0.1)
        self.fail(f"no download {name}")

    def test_run_gives_the_cli_answer_byte_for_byte(self):
        # Several workers, and one: the chunks are merged in their order whoever ran them.
        cases = [("am241-air-filter", 1, 2), ("am241-steel-coincidences", 7, 3), ("pu239-electroplated", 3, 1)]
        for example, seed, workers in cases:
            with self.subTest(example=example, workers=workers):
                folder, report = run_cli(example, seed, ["--export", "n42,csv"])
                self.open(f"example={example}&seed={seed}&workers={workers}&run=1")
                self.assertEqual(self.wait_for_state({"done", "error"}), "done",
                                 self.browser.find_element(By.ID, "error").text)
                page_results = self.browser.find_element(By.ID, "results-dat").get_attribute("textContent")
                self.assertEqual(page_results, (folder / "results.dat").read_text())
                for name in ("result.phd", "results.dat", "result.n42", "result.csv", "lognorm.dat", "summary.txt",
                             "position.dat"):
                    if (folder / name).exists():
                        self.assertEqual(without_start_time(self.page_file(name)),
                                         without_start_time((folder / name).read_bytes()), name)
                page_report = self.browser.execute_script("return alphasim.state.report")
                self.assertEqual(without_cpu_time(page_report), without_cpu_time(report))

    def test_a_thick_source_emitting_into_the_half_space_gives_the_cli_answer(self):
        # Every direction and depth: 10^6 decays spread through 3 um of source with an
        # exponential depth profile, emitted into the whole half-space, so that the sines,
        # cosines, logarithms and exponentials of the transport see millions of arguments.
        self.open("example=convex-source&seed=4&workers=2")
        self.wait_for("return alphasim.state.deck && alphasim.state.deck.index('M45') >= 0 && alphasim.state.detector")
        self.wait_for_checked()
        for label, index, value in (("M14", 1, "3.0"), ("M16", 0, "n"), ("M18", 0, "y"), ("M19", 0, "0.5"),
                                    ("M28", 0, "1000000"), ("M29", 0, "y")):
            self.type_into(label, value, index)
        deck = self.browser.execute_script("return alphasim.state.deck.text()")
        self.assertIn("1000000", deck)
        folder, report = run_cli("convex-source", 4, ["--export", "n42,csv"], deck_text=deck)
        self.browser.find_element(By.ID, "run").click()
        self.assertEqual(self.wait_for_state({"done", "error"}), "done", self.browser.find_element(By.ID, "error").text)
        for name in ("results.dat", "position.dat", "result.phd"):
            self.assertEqual(self.page_file(name), (folder / name).read_bytes(), name)
        self.assertEqual(without_cpu_time(self.browser.execute_script("return alphasim.state.report")),
                         without_cpu_time(report))

    def test_a_run_that_stops_says_why(self):
        # The solid-angle estimate of a point source, then a deck that declines the simulation:
        # a normal end; a bin width of 0 stops the run with the program's message.
        folder, report = run_cli("solid-angle-estimate", 5)
        self.open("example=solid-angle-estimate&seed=5&run=1")
        self.assertEqual(self.wait_for_state({"done", "error"}), "done")
        self.assertEqual(without_cpu_time(self.browser.execute_script("return alphasim.state.report")),
                         without_cpu_time(report))
        self.open("example=pu239-electroplated")
        self.wait_for("return alphasim.state.deck && alphasim.state.deck.index('M12') >= 0")
        self.wait_for_checked()
        self.type_into("M12", "0")
        self.browser.find_element(By.ID, "run").click()
        self.assertEqual(self.wait_for_state({"done", "error"}), "error")
        self.assertEqual(self.browser.find_element(By.ID, "error").text,
                         "ERROR (IERR 106): Bin size must be larger than 0.01 keV!")

    def test_cancel_ends_a_run_and_the_next_one_runs(self):
        self.open("example=am241-air-filter&seed=1&decays=3000000&workers=2&run=1")
        self.wait_for("return document.getElementById('progress').value > 0")
        self.browser.find_element(By.ID, "cancel").click()
        self.assertEqual(self.wait_for_state({"cancelled", "done", "error"}), "cancelled")
        folder, _ = run_cli("pu239-electroplated", 2)
        self.open("example=pu239-electroplated&seed=2&run=1")
        self.assertEqual(self.wait_for_state({"done", "error"}), "done")
        self.assertEqual(self.browser.find_element(By.ID, "results-dat").get_attribute("textContent"),
                         (folder / "results.dat").read_text())

    def test_the_form_saves_the_deck_it_loaded_and_only_what_was_changed(self):
        self.open()
        Select(self.browser.find_element(By.ID, "example-menu")).select_by_value("am241-air-filter")
        self.wait_for("return alphasim.state.deck && alphasim.state.deck.index('M45') >= 0 && alphasim.state.detector")
        self.wait_for_checked()
        original = (REPO / "examples/am241-air-filter/deck").read_text()
        detector = (REPO / "examples/am241-air-filter/pips450.det").read_text()
        self.assertEqual(self.saved("save-deck", "am241-air-filter.deck"), original)
        self.assertEqual(self.saved("save-detector", "pips450.det"), detector)

        # A value: its own line changes, the comment stays in its column.
        self.type_into("M28", "5000")
        expected = original.replace("20000              M28", "5000               M28")
        self.assertEqual(self.saved("save-deck", "am241-air-filter.deck"), expected)
        # A count: one more element record, and back; a layer less, and back.
        self.type_into("M9", "3")
        self.assertEqual(len(self.browser.find_elements(By.CSS_SELECTOR, '[data-label^="M11 (particle element"]')), 3)
        self.type_into("M11 (particle element 3)", "13", 0)
        self.assertEqual(self.messages("M11 (particle element 3)"), [])
        self.type_into("M9", "2")
        self.type_into("M20", "2")
        self.assertEqual(self.browser.find_elements(By.CSS_SELECTOR, '[data-label^="M21 (layer 3"]'), [])
        self.type_into("M20", "3")
        self.type_into("M28", "20000")
        # The third layer came back as a new layer: its records are the page's own lines.
        saved = self.saved("save-deck", "am241-air-filter.deck").split("\n")
        lines = original.split("\n")
        first = next(i for i, line in enumerate(lines) if "M21  layer 3" in line)
        self.assertEqual(saved[:first], lines[:first])
        self.assertEqual(saved[first:first + 2], ["0                  M21  layer 3: elements",
                                                  "1.0 0 0            M21  layer 3 density (g/cm3), thickness (um), fluctuation (um)"])
        self.assertEqual(saved[first + 2:], lines[first + 5:])

        # A detector value, then the original again: the file as it was.
        self.type_into("3", "21.5", 0, "detector")
        self.assertEqual(self.saved("save-detector", "pips450.det"),
                         detector.replace("18.0", "21.5", 1))
        self.type_into("3", "18.0", 0, "detector")
        self.assertEqual(self.saved("save-detector", "pips450.det"), detector)

    def test_the_readers_messages_stand_beside_their_fields(self):
        self.open("example=am241-air-filter")
        self.wait_for("return alphasim.state.deck && alphasim.state.deck.index('M45') >= 0")
        self.wait_for_checked()
        self.type_into("M2", "-1")
        self.assertEqual(self.messages("M2"), ["ERROR (IERR 111): Source-Detector Distance must be non-negative!"])
        self.type_into("M2", "6.0")
        self.assertEqual(self.messages("M2"), [])
        # An ellipsoid: record M7 takes three semi-axes, and a shell is ignored with a warning.
        self.type_into("M8", "y")
        self.type_into("M6", "e")
        self.assertEqual(self.field("M7", 2).get_attribute("value"), "0.5")
        self.assertEqual(self.messages("M8"),
                         ["WARNING (IWARN 102): Spherical shell used only with spherical particles, IGNORED"])
        # A check made after a later record is shown at the record it is about.
        self.type_into("M25", "1.5", 1)
        self.type_into("M25", "0.5", 1)
        self.assertEqual(self.messages("M25"), ["ERROR (IERR 118): Too small STD"])
        self.type_into("4", "-1", 2, "detector")
        self.assertEqual(self.messages("4", "detector"),
                         ["Warning: detector response slope set to minimum value (lambda3)"])

    def test_a_dropped_spectrum_shows_what_alphasim_spectrum_reads(self):
        self.open("example=am241-air-filter")
        for name in ("halfmoonbay.chn", "halfmoonbay.cnf", "halfmoonbay.n42"):
            with self.subTest(name=name):
                path = REPO / "tests/fixtures/spectra" / name
                expected = subprocess.run([str(OPTIONS.build / "alphasim-spectrum"), "info", str(path)],
                                          capture_output=True, text=True, check=True).stdout
                self.browser.execute_script(
                    "const bytes = Uint8Array.from(atob(arguments[1]), (c) => c.charCodeAt(0));"
                    "const data = new DataTransfer(); data.items.add(new File([bytes], arguments[0]));"
                    "document.getElementById('spectrum-info').textContent = '';"
                    "document.getElementById('drop-zone').dispatchEvent("
                    "  new DragEvent('drop', {dataTransfer: data, bubbles: true, cancelable: true}));",
                    name, base64.b64encode(path.read_bytes()).decode())
                info = self.wait_for("return document.getElementById('spectrum-info').textContent")
                self.assertEqual(info, expected)
                self.assertIn(f"measured: {name}", self.browser.find_element(By.ID, "spectrum-readout").text)

    def test_a_short_fit_matches_alphasim_fit_on_the_same_configuration(self):
        self.open("example=fit-dead-layer")
        self.wait_for("return alphasim.state.deck && alphasim.state.deck.index('M45') >= 0 && alphasim.state.detector")
        self.wait_for_checked()
        measured = REPO / "examples/fit-dead-layer/measured.n42"
        self.browser.execute_async_script(
            "const bytes = Uint8Array.from(atob(arguments[0]), (c) => c.charCodeAt(0));"
            "alphasim.readMeasured('measured.n42', bytes).then(arguments[arguments.length - 1]);",
            base64.b64encode(measured.read_bytes()).decode())
        self.assertIn('decays = "auto"\n', self.browser.find_element(By.ID, "fit-config").get_attribute("textContent"))
        # The resolution and the dead layer (which needs a new transport at each value), with few
        # decays; no refits with other seeds, so sigma_mc is not estimated.
        self.browser.find_element(By.ID, "fit-add-value").click()
        for field, value in (("fit-decays", "20000"), ("fit-mc-seeds", "0"), ("fit-max-evaluations", "40")):
            element = self.browser.find_element(By.ID, field)
            element.clear()
            element.send_keys(value)
        self.browser.find_element(By.ID, "fit-run").click()
        self.wait_for("return ['done', 'error'].includes(document.body.dataset.fitState)", 300)
        self.assertEqual(self.browser.find_element(By.ID, "fit-error").text, "")
        table = self.browser.find_element(By.ID, "fit-table").text
        configuration = self.browser.find_element(By.ID, "fit-config").get_attribute("textContent")

        # alphasim-fit on the page's configuration, in a copy of the example's folder.
        folder = pathlib.Path(tempfile.mkdtemp(prefix="web-fit-"))
        shutil.copytree(REPO / "examples/fit-dead-layer", folder, dirs_exist_ok=True)
        shutil.copy(REPO / "data/nuclides.xml", folder)
        (folder / "fit.toml").write_text(configuration)
        cli = subprocess.run([str(OPTIONS.build / "alphasim-fit"), "fit.toml"], capture_output=True, text=True,
                             cwd=folder, check=True).stdout
        page_rows = dict(line.split(None, 1) for line in table.splitlines() if line.strip())
        cli_rows = dict(line.split(None, 1) for line in cli.splitlines() if line.strip())
        self.assertEqual(page_rows["parameter"], cli_rows["parameter"])
        for key in ("detFwhm", "detDeadLayer", "ndf", "window_keV", "deviance", "deviance_expected", "p_value",
                    "evaluations", "transports", "decays", "scale", "efficiency"):
            self.assertEqual(page_rows[key], cli_rows[key], key)
        files = [b.text for b in self.browser.find_elements(By.CSS_SELECTOR, "#fit-downloads button")]
        for name in ("fit.toml", "fit-result.txt", "fit-result.toml", "report.html", "best.deck", "pips450.det",
                     "best-spectrum.n42"):
            self.assertIn(name, files)
        # The report as alphasim-fit writes it, shown in the page.
        shown = self.browser.execute_script("return document.getElementById('fit-report').srcdoc")
        self.assertEqual(shown, (folder / "fit-output/report.html").read_text())

        # The page's own table against the result file alphasim-fit wrote.
        # The page's own table against its fit-result.toml (the one among the downloads).
        result = tomllib.loads(self.browser.execute_script(
            "return new TextDecoder().decode(alphasim.fit.files['fit-result.toml'])"))
        rows = [[td.text for td in tr.find_elements(By.TAG_NAME, "td")]
                for tr in self.browser.find_elements(By.CSS_SELECTOR, "#fit-parameters tr")[1:]]
        self.assertEqual([row[0] for row in rows], ["detFwhm", "detDeadLayer"])
        for row, parameter in zip(rows, result["parameter"]):
            for cell, key in ((row[1], "best"), (row[2], "sigma"), (row[3], "sigma_stat")):
                self.assertAlmostEqual(float(cell), parameter[key], delta=1e-5 * abs(parameter[key]))
            self.assertEqual(row[4:6], ["not estimated", "yes" if parameter["at_bound"] else "no"])
        goodness = self.browser.find_element(By.ID, "fit-goodness").text
        self.assertEqual(goodness, f"deviance {result['deviance']:.3f} for {result['ndf']} degrees of freedom; a correct "
                         f"model gives {result['deviance_expected']:.1f} \u00b1 {result['deviance_expected_sd']:.1f} (the "
                         f"simulation's own noise included); p-value {result['p_value']:.6g}")
        correlation = self.browser.find_elements(By.CSS_SELECTOR, "#fit-correlation-table tr")[2]
        self.assertEqual(correlation.text.split()[1], f"{result['correlation'][1][0]:.3f}")

    def test_the_fit_configuration_of_a_sample_with_a_tracer(self):
        """The nuclides, energy corrections, background and calibration are written only when used,
        in the form alphasim-fit reads; a result with nuclides, a recovery and a background is shown
        from fit-result.toml."""
        self.open("example=fit-dead-layer")
        self.wait_for("return alphasim.state.deck && alphasim.state.deck.index('M45') >= 0 && alphasim.state.detector")
        configuration = lambda: self.browser.find_element(By.ID, "fit-config").get_attribute("textContent")
        plain = configuration()
        for key in ("[[nuclide]]", "energy =", "background", "calibration", "max_decays", "deposit_bin_keV",
                    "reference_date", "coverage_factor", "alpha =", "sample ="):
            self.assertNotIn(key, plain)

        def last(css):
            return self.browser.find_elements(By.CSS_SELECTOR, css)[-1]

        def type_in(element, text):
            element.clear()
            element.send_keys(text)

        for name, role, values in (("Pu-242", "tracer", ["0.05", "0.0005", "2023-09-01"]), ("Pu-239", "free", []),
                                   ("Pu-240", "tied", ["Pu-239", "0.23"]), ("Am-241", "free", ["Pu-242"])):
            self.browser.find_element(By.ID, "fit-add-nuclide").click()
            type_in(last(".fit-nuclide-name"), name)
            Select(last(".fit-nuclide-role")).select_by_value(role)
            row = last("#fit-nuclides tr")
            for element, text in zip(row.find_elements(By.CSS_SELECTOR, "td:nth-child(3) input"), values):
                type_in(element, text)
        self.browser.find_element(By.ID, "fit-add-value").click()
        Select(last(".fit-value")).select_by_value("energy:offset")
        self.browser.find_element(By.ID, "fit-add-value").click()
        Select(last(".fit-value")).select_by_value("energy:gain")
        Select(self.browser.find_element(By.ID, "fit-background")).select_by_value("flat")
        Select(self.browser.find_element(By.ID, "fit-calibration")).select_by_value("auto")
        type_in(self.browser.find_element(By.ID, "fit-max-decays"), "2000000")
        type_in(self.browser.find_element(By.ID, "fit-deposit-bin"), "0.5")
        for field, text in (("fit-sample-name", "Filter 7"), ("fit-reference-date", "2024-01-15"),
                            ("fit-count-start", "2024-02-01T09:00:00"), ("fit-coverage-factor", "1.96"),
                            ("fit-alpha", "0.01"), ("fit-beta", "0.1"), ("fit-efficiency-sigma", "0.03")):
            type_in(self.browser.find_element(By.ID, field), text)
        written = tomllib.loads(configuration())
        self.assertEqual(written["nuclide"], [{"name": "Pu-242", "activity_Bq": 0.05, "activity_sigma_Bq": 0.0005,
                                               "reference_date": "2023-09-01"}, {"name": "Pu-239"},
                                              {"name": "Pu-240", "ratio_to": "Pu-239", "ratio": 0.23},
                                              {"name": "Am-241", "recovery_from": "Pu-242"}])
        for key, value in (("sample", "Filter 7"), ("reference_date", "2024-01-15"),
                           ("count_start", "2024-02-01T09:00:00"), ("coverage_factor", 1.96), ("alpha", 0.01),
                           ("beta", 0.1), ("efficiency_rel_sigma", 0.03)):
            self.assertEqual(written[key], value, key)
        self.assertEqual(written["parameter"][1:], [{"energy": "offset", "min": -10, "max": 10},
                                                    {"energy": "gain", "min": 0.99, "max": 1.01}])
        for key, value in (("background", "flat"), ("calibration", "auto"), ("max_decays", 2000000),
                           ("deposit_bin_keV", 0.5), ("decays", "auto")):
            self.assertEqual(written[key], value, key)
        # A calibration given by its terms, c2 left out.
        Select(self.browser.find_element(By.ID, "fit-calibration")).select_by_value("given")
        type_in(self.browser.find_element(By.ID, "fit-c0"), "-12.5")
        type_in(self.browser.find_element(By.ID, "fit-c1"), "1.25")
        self.assertEqual(tomllib.loads(configuration())["calibration"], [-12.5, 1.25])
        # A background measured apart, with the flat one: its file is named, and written beside
        # the measured spectrum when the fit runs.
        self.browser.execute_script(
            "alphasim.fit.background = {name: 'blank.n42', bytes: new Uint8Array([1]), sideFiles: {}};")
        Select(self.browser.find_element(By.ID, "fit-background")).select_by_value("measured-flat")
        written = tomllib.loads(configuration())
        self.assertEqual(written["background"], ["measured", "flat"])
        self.assertEqual(written["background_file"], "blank.n42")
        self.assertEqual(self.browser.find_element(By.ID, "fit-background-name").text, "blank.n42")
        Select(self.browser.find_element(By.ID, "fit-background")).select_by_value("measured")
        self.assertEqual(tomllib.loads(configuration())["background"], "measured")
        Select(self.browser.find_element(By.ID, "fit-background")).select_by_value("flat")

        result = "\n".join([
            'deviance = 301.25', 'ndf = 290', 'deviance_expected = 296.5', 'deviance_expected_sd = 24.5',
            'p_value = 0.41', 'coverage_factor = 2.0', 'background_per_keV = 0.0625',
            'background_sigma_per_keV = 0.0125', 'background_at_zero = false', 'background_measured_counts = 812.5',
            'background_measured_sigma = 28.5', 'warnings = ["the file\'s calibration is \\"stale\\""]',
            'correlation = [[1.0, nan], [nan, 1.0]]', '', '[[parameter]]', 'name = "offset"', 'best = 3.1',
            '', '[[nuclide]]', 'name = "Pu-242"', 'how = "tracer: activity given"', 'counts = 1625.0',
            'counts_sigma = 41.0', 'activity_Bq = 0.05', 'activity_sigma_Bq = 0.0005', 'activity_expanded_Bq = 0.001',
            '', '[nuclide.budget]', 'certificate = 0.0005', 'combined = 0.0005',
            '', '[[nuclide]]', 'name = "Pu-239"', 'how = "traced by Pu-242"', 'counts = 650.5', 'counts_sigma = 26.0',
            'activity_Bq = 0.0201', 'activity_sigma_Bq = 0.0009', 'activity_expanded_Bq = 0.0018',
            'decision_threshold_Bq = 0.0004', 'detection_limit_Bq = 0.00085', 'detected = true',
            '', '[nuclide.budget]', 'counting = 0.00088', 'combined = 0.0009',
            '', '[[nuclide]]', 'name = "Am-241"', 'how = "not known: no tracer of Am"', 'counts = 12.0', 'counts_sigma = 4.5',
            '', '[[recovery]]', 'tracer = "Pu-242"', 'element = "Pu"', 'value = 0.8125', 'sigma = 0.031'])
        parsed = self.browser.execute_script("return alphasim.parseResultToml(arguments[0])", result)
        self.assertEqual(parsed["warnings"], ['the file\'s calibration is "stale"'])
        self.assertEqual(parsed["correlation"][0][0], 1)
        self.assertEqual(parsed["nuclide"][1]["budget"], {"counting": 0.00088, "combined": 0.0009})
        self.assertEqual(parsed["nuclide"][1]["detected"], True)
        self.browser.execute_script(
            "alphasim.showFitSummary({parameters: [{name: 'offset', best: 3.1, sigma: 0.2, sigmaStat: 0.2, sigmaMc: null,"
            " atBound: false, meaning: 'calibration offset'}], deviance: 301.25, ndf: 290, devianceExpected: 296.5,"
            " devianceExpectedSd: 24.5, pValue: 0.41, warnings: [], notes: ['background \"blank.n42\": channel by"
            " channel']}, alphasim.parseResultToml(arguments[0]))", result)
        rows = [[td.text for td in tr.find_elements(By.TAG_NAME, "td")]
                for tr in self.browser.find_elements(By.CSS_SELECTOR, "#fit-nuclide-results tr")[1:]]
        self.assertEqual(rows, [["Pu-242", "1625 \u00b1 41", "0.05 \u00b1 0.001", "", "", "", "tracer: activity given"],
                                ["Pu-239", "650.5 \u00b1 26", "0.0201 \u00b1 0.0018", "0.0004", "0.00085", "yes",
                                 "traced by Pu-242"],
                                ["Am-241", "12 \u00b1 4.5", "not known", "", "", "", "not known: no tracer of Am"]])
        self.assertEqual(self.browser.find_element(By.ID, "fit-sample").text,
                         "recovery Pu-242 (Pu) 0.8125 \u00b1 0.031; background 0.0625 \u00b1 0.0125 counts per keV; "
                         "measured background 812.5 \u00b1 28.5 counts in the window")
        self.assertEqual(self.browser.find_element(By.ID, "fit-notes").text,
                         'note: background "blank.n42": channel by channel')
        self.assertEqual(self.browser.find_element(By.ID, "fit-warnings").text, 'warning: the file\'s calibration is "stale"')
        self.assertEqual(self.browser.find_element(By.ID, "fit-goodness").text,
                         "deviance 301.250 for 290 degrees of freedom; a correct model gives 296.5 \u00b1 24.5 "
                         "(the simulation's own noise included); p-value 0.41")

    def test_a_fit_that_stops_before_it_starts_says_what_alphasim_fit_says(self):
        """The stops of the fit as the command line gives them: a nuclide whose lines the window
        cannot see, and a window that holds no channel."""
        self.open("example=fit-plutonium-tracer")
        self.wait_for("return alphasim.state.deck && alphasim.state.deck.index('M45') >= 0 && alphasim.state.detector")
        measured = REPO / "examples/fit-plutonium-tracer/measured.n42"
        self.browser.execute_async_script(
            "const bytes = Uint8Array.from(atob(arguments[0]), (c) => c.charCodeAt(0));"
            "alphasim.readMeasured('measured.n42', bytes).then(arguments[arguments.length - 1]);",
            base64.b64encode(measured.read_bytes()).decode())

        def type_in(element, text):
            element.clear()
            element.send_keys(text)

        def last(css):
            return self.browser.find_elements(By.CSS_SELECTOR, css)[-1]

        type_in(self.browser.find_element(By.ID, "fit-low"), "4500")
        type_in(self.browser.find_element(By.ID, "fit-high"), "5600")
        type_in(self.browser.find_element(By.ID, "fit-decays"), "20000")
        for name in ("Pu-242", "U-238"):
            self.browser.find_element(By.ID, "fit-add-nuclide").click()
            type_in(last(".fit-nuclide-name"), name)

        def stop_of_page_and_cli():
            self.browser.find_element(By.ID, "fit-run").click()
            self.wait_for("return ['done', 'error'].includes(document.body.dataset.fitState)", 300)
            page = self.browser.find_element(By.ID, "fit-error").text
            folder = pathlib.Path(tempfile.mkdtemp(prefix="web-stop-"))
            shutil.copytree(REPO / "examples/fit-plutonium-tracer", folder, dirs_exist_ok=True)
            shutil.copy(REPO / "data/nuclides.xml", folder)
            (folder / "fit.toml").write_text(self.browser.find_element(By.ID, "fit-config").get_attribute("textContent"))
            cli = subprocess.run([str(OPTIONS.build / "alphasim-fit"), "fit.toml"], capture_output=True, text=True,
                                 cwd=folder)
            self.assertEqual(cli.returncode, 1)
            return page, cli.stderr.strip().splitlines()[-1]

        page, cli = stop_of_page_and_cli()
        self.assertEqual("alphasim-fit: " + page, cli)
        self.assertIn("nuclide U-238: its alpha lines (4198.0 keV 79.0 %", page)
        # The deck's own nuclide in a window beyond the file's channels: where they are, and what
        # may mend it.
        for _ in range(2):
            last("#fit-nuclides tr button").click()
        type_in(self.browser.find_element(By.ID, "fit-low"), "9000")
        type_in(self.browser.find_element(By.ID, "fit-high"), "9500")
        page, cli = stop_of_page_and_cli()
        self.assertEqual("alphasim-fit: " + page, cli)
        self.assertEqual(page, "fit.toml: key 'window_keV' (9000 to 9500 keV) holds no channel of the measured "
                               "spectrum, whose 1024 channels span 3603 to 5651 keV by its calibration; check "
                               "that calibration, or let calibration = \"auto\" find one from the peaks")

    def test_a_fit_of_activities_alone_shows_the_report_alphasim_fit_writes(self):
        """The polonium example as a lab fits it: no value to fit, a tracer with its certificate, the
        sampling date; the page's nuclides, limits and report against alphasim-fit's."""
        self.open("example=fit-polonium-tracer")
        self.wait_for("return alphasim.state.deck && alphasim.state.deck.index('M45') >= 0 && alphasim.state.detector")
        self.wait_for_checked()
        measured = REPO / "examples/fit-polonium-tracer/measured.n42"
        self.browser.execute_async_script(
            "const bytes = Uint8Array.from(atob(arguments[0]), (c) => c.charCodeAt(0));"
            "alphasim.readMeasured('measured.n42', bytes).then(arguments[arguments.length - 1]);",
            base64.b64encode(measured.read_bytes()).decode())

        def last(css):
            return self.browser.find_elements(By.CSS_SELECTOR, css)[-1]

        def type_in(element, text):
            element.clear()
            element.send_keys(text)

        # No value to fit: the form's one row removed.
        for button in self.browser.find_elements(By.CSS_SELECTOR, "table.fit button"):
            if button.text == "remove":
                button.click()
                break
        self.assertEqual(self.browser.find_elements(By.CSS_SELECTOR, ".fit-value"), [])
        for name, role, values in (("Po-209", "tracer", ["0.05", "0.001", "2023-06-01"]), ("Po-208", "free", []),
                                   ("Po-210", "free", [])):
            self.browser.find_element(By.ID, "fit-add-nuclide").click()
            type_in(last(".fit-nuclide-name"), name)
            Select(last(".fit-nuclide-role")).select_by_value(role)
            row = last("#fit-nuclides tr")
            for element, text in zip(row.find_elements(By.CSS_SELECTOR, "td:nth-child(3) input"), values):
                type_in(element, text)
        for field, text in (("fit-low", "4500"), ("fit-high", "5500"), ("fit-decays", "20000"), ("fit-mc-seeds", "0"),
                            ("fit-reference-date", "2024-02-20T08:00:00"), ("fit-sample-name", "W-0412")):
            type_in(self.browser.find_element(By.ID, field), text)
        Select(self.browser.find_element(By.ID, "fit-scale")).select_by_value("activity")
        Select(self.browser.find_element(By.ID, "fit-background")).select_by_value("flat")
        configuration = self.browser.find_element(By.ID, "fit-config").get_attribute("textContent")
        self.assertNotIn("[[parameter]]", configuration)
        self.browser.find_element(By.ID, "fit-run").click()
        self.wait_for("return ['done', 'error'].includes(document.body.dataset.fitState)", 300)
        self.assertEqual(self.browser.find_element(By.ID, "fit-error").text, "")

        folder = pathlib.Path(tempfile.mkdtemp(prefix="web-fit-activities-"))
        shutil.copytree(REPO / "examples/fit-polonium-tracer", folder, dirs_exist_ok=True)
        for name in ("nuclides.xml", "decay-data.tsv"):
            shutil.copy(REPO / "data" / name, folder)
        (folder / "fit.toml").write_text(configuration)
        cli = subprocess.run([str(OPTIONS.build / "alphasim-fit"), "fit.toml"], capture_output=True, text=True,
                             cwd=folder, check=True).stdout
        self.assertIn("Po-210 ", cli)
        page = self.browser.find_element(By.ID, "fit-table").text
        rows = lambda text: [line for line in text.splitlines() if line.startswith(("Po-2", "recovery "))]
        self.assertEqual(rows(page), rows(cli))
        result = tomllib.loads((folder / "fit-output/fit-result.toml").read_text())
        cells = {tr.find_elements(By.TAG_NAME, "td")[0].text: [td.text for td in tr.find_elements(By.TAG_NAME, "td")]
                 for tr in self.browser.find_elements(By.CSS_SELECTOR, "#fit-nuclide-results tr")[1:]}
        po210 = next(n for n in result["nuclide"] if n["name"] == "Po-210")
        self.assertAlmostEqual(float(cells["Po-210"][3]), po210["decision_threshold_Bq"],
                               delta=1e-5 * po210["decision_threshold_Bq"])
        self.assertEqual(cells["Po-210"][5], "no")
        # The report: alphasim-fit's, in the page, with its picture and every nuclide; saved as it is.
        shown = self.browser.execute_script("return document.getElementById('fit-report').srcdoc")
        # The same page but for where each found the decay data: the page's fit runs in /fit.
        self.assertEqual(shown.replace("<td>/fit/decay-data.tsv</td>", "<td>decay-data.tsv</td>"),
                         (folder / "fit-output/report.html").read_text())
        self.browser.switch_to.frame(self.browser.find_element(By.ID, "fit-report"))
        try:
            self.assertEqual(len(self.browser.find_elements(By.CSS_SELECTOR, "figure svg.spectrum")), 1)
            names = [tr.find_elements(By.TAG_NAME, "td")[0].text
                     for tr in self.browser.find_elements(By.CSS_SELECTOR, "#activities tr")[1:]]
            self.assertEqual(names, ["Po-209", "Po-208", "Po-210"])
        finally:
            self.browser.switch_to.default_content()
        self.assertEqual(self.saved("fit-save-report", "report.html"), shown)

    def test_zz_screenshot(self):
        # The flagship run with a measured Am-241 spectrum laid over it, for the README.
        self.open("example=am241-air-filter&seed=1&run=1")
        self.assertEqual(self.wait_for_state({"done", "error"}), "done")
        path = REPO / "examples/fit-dead-layer/measured.n42"
        self.browser.execute_async_script(
            "const bytes = Uint8Array.from(atob(arguments[0]), (c) => c.charCodeAt(0));"
            "alphasim.readMeasured('measured.n42', bytes).then(arguments[arguments.length - 1]);",
            base64.b64encode(path.read_bytes()).decode())
        self.browser.find_element(By.ID, "log-scale").click()
        shot = OPTIONS.page.parent / "web.png"
        self.browser.save_screenshot(str(shot))
        self.assertGreater(shot.stat().st_size, 10000)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--page", type=pathlib.Path, required=True)
    parser.add_argument("--build", type=pathlib.Path, required=True)
    args, rest = parser.parse_known_args()
    OPTIONS.page = args.page.resolve()
    OPTIONS.build = args.build.resolve()
    started = time.time()
    program = unittest.main(argv=[sys.argv[0], "-v", *rest], exit=False)
    result = program.result
    failed = len(result.failures) + len(result.errors)
    print(f"{result.testsRun - failed} passed, {failed} failed ({time.time() - started:.0f} s)")
    sys.exit(0 if result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
