#!/usr/bin/env python3
"""report.html in headless Chromium: alphasim-fit runs the polonium example (its activities only,
with fewer decays), and the page it writes opens from the file system, shows the spectrum's
picture with the fit and every nuclide's activity with its limits, and prints.

    /usr/bin/python3 tests/web/test_report.py --build build

Exits with 77 (ctest: skipped) when Chromium, its driver or Selenium is not installed.
"""
import argparse
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile
import tomllib

SKIP = 77
REPO = pathlib.Path(__file__).resolve().parents[2]


def browser():
    try:
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service
    except ImportError:
        print("test_report: Selenium is not installed; skipped")
        sys.exit(SKIP)
    for path in ("/usr/bin/chromium", "/usr/bin/chromedriver"):
        if not pathlib.Path(path).exists():
            print(f"test_report: {path} is not installed; skipped")
            sys.exit(SKIP)
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for argument in ("--headless=new", "--no-sandbox", "--disable-dev-shm-usage", "--window-size=1200,1600"):
        options.add_argument(argument)
    return webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", type=pathlib.Path, required=True)
    args = parser.parse_args()
    driver = browser()
    from selenium.webdriver.common.by import By

    folder = pathlib.Path(tempfile.mkdtemp(prefix="report-html-"))
    try:
        shutil.copytree(REPO / "examples/fit-polonium-tracer", folder, dirs_exist_ok=True)
        config = (folder / "fit.toml").read_text()
        config = re.sub(r"(?m)^decays = .*$", "decays = 20000", config)
        config = re.sub(r"(?m)^mc_seeds = .*$", "mc_seeds = 0", config)
        (folder / "fit.toml").write_text(config)
        subprocess.run([str(args.build.resolve() / "alphasim-fit"), "fit.toml"], cwd=folder, check=True,
                       capture_output=True, text=True)
        result = tomllib.loads((folder / "fit-output/fit-result.toml").read_text())
        report = folder / "fit-output/report.html"
        driver.get(report.as_uri())
        failures = []

        def check(condition, what):
            if not condition:
                failures.append(what)

        check(driver.title.startswith("Alpha spectrometry: "), f"title {driver.title!r}")
        # The picture: an SVG of the window with the fit's line, the measured points and the
        # residuals, laid out by the browser (its boxes have a size).
        svg = driver.find_elements(By.CSS_SELECTOR, "figure svg.spectrum")
        check(len(svg) == 1, "one spectrum picture")
        if svg:
            size = svg[0].size
            check(size["width"] > 400 and size["height"] > 300, f"picture laid out at {size}")
            check(len(svg[0].find_elements(By.CSS_SELECTOR, "path.fit")) == 1, "the fit's line")
            points = len(svg[0].find_elements(By.CSS_SELECTOR, "g.measured circle"))
            check(points > 50, f"{points} measured points")
            residuals = len(svg[0].find_elements(By.CSS_SELECTOR, "g.residuals circle"))
            channels = int(re.search(r"\((\d+) channels", (folder / "fit-output/fit-result.txt").read_text())[1])
            check(residuals == channels, f"{residuals} residuals for {channels} channels")
        # Every nuclide's row, with the activity fit-result.toml gives.
        rows = {}
        for tr in driver.find_elements(By.CSS_SELECTOR, "#activities tr")[1:]:
            cells = [td.text for td in tr.find_elements(By.TAG_NAME, "td")]
            rows[cells[0]] = cells
        for nuclide in result["nuclide"]:
            cells = rows.get(nuclide["name"])
            check(cells is not None, f"a row of {nuclide['name']}")
            if cells is None:
                continue
            shown = float(cells[1])
            check(abs(shown - nuclide["activity_Bq"]) <= 0.05 * nuclide["activity_sigma_Bq"] + 1e-12,
                  f"{nuclide['name']}: {shown} against {nuclide['activity_Bq']}")
            if "decision_threshold_Bq" in nuclide:
                check(cells[5] == ("yes" if nuclide["detected"] else "no: below the decision threshold"),
                      f"{nuclide['name']} detected: {cells[5]}")
        check(len(driver.find_elements(By.CSS_SELECTOR, "#budget tr")) == len(result["nuclide"]) + 1,
              "a budget row per nuclide")
        # It prints: Chromium makes a PDF of it.
        pdf = driver.execute_cdp_cmd("Page.printToPDF", {})
        check(len(pdf.get("data", "")) > 1000, "printed as PDF")
        for failure in failures:
            print(f"test_report: {failure}")
        print("test_report: " + ("failed" if failures else f"report.html holds {len(rows)} activities and the picture"))
        return 1 if failures else 0
    finally:
        driver.quit()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
