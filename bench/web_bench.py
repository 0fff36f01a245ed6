#!/usr/bin/env python3
"""The page's run time against the command-line program's, for the flagship example: one worker
and every worker, as shipped (20000 decays) and with more decays. Wall times of the run from the
page's Run to its files, as the page counts them (the workers' WebAssembly instances are started
when the page opens, while it loads the example, as they are for a user).

    /usr/bin/python3 bench/web_bench.py --page build-web/alphasim.html --build build [--decays 20000 500000] [--rounds N]
"""
import argparse
import os
import pathlib
import re
import shutil
import subprocess
import tempfile
import time

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By

REPO = pathlib.Path(__file__).resolve().parents[1]
EXAMPLE = os.environ.get("BENCH_EXAMPLE", "am241-air-filter")


# Resolves when <body> leaves the running state. The page is not polled: polling through the
# driver costs the browser a quarter of a core, which the workers being timed would lose.
WAIT_FOR_END = """
const done = arguments[arguments.length - 1];
const ended = () => ['done', 'error'].includes(document.body.dataset.state);
if (ended()) { done(document.body.dataset.state); return; }
new MutationObserver((changes, observer) => {
    if (ended()) { observer.disconnect(); done(document.body.dataset.state); }
}).observe(document.body, { attributes: true, attributeFilter: ['data-state'] });
"""


def page_seconds(browser, page, decays, workers):
    browser.get("about:blank")
    browser.get(f"{page.as_uri()}#example={EXAMPLE}&seed=1&decays={decays}&workers={workers}&run=1")
    state = browser.execute_async_script(WAIT_FOR_END)
    if state != "done":
        raise SystemExit(f"the page ended in state {state}: {browser.find_element(By.ID, 'error').text}")
    return browser.execute_script("return alphasim.state.lastRunSeconds")


def cli_seconds(build, decays, threads):
    folder = pathlib.Path(tempfile.mkdtemp(prefix="web-bench-"))
    shutil.copytree(REPO / "examples" / EXAMPLE, folder, dirs_exist_ok=True)
    for name in ("stopping.dat", "photoelAttData.dat", "nuclides.xml"):
        shutil.copy(REPO / "data" / name, folder)
    deck = re.sub(r"(?m)^20000( +)M28", lambda m: f"{decays}".ljust(5 + len(m.group(1))) + "M28",
                  (folder / "deck").read_text())
    started = time.time()
    subprocess.run([str(build / "alphasim"), "--seed", "1", "--threads", str(threads)], input=deck, text=True,
                   cwd=folder, check=True, stdout=subprocess.DEVNULL)
    return time.time() - started


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--page", type=pathlib.Path, required=True)
    parser.add_argument("--build", type=pathlib.Path, required=True)
    parser.add_argument("--decays", type=int, nargs="+", default=[20000, 500000])
    parser.add_argument("--rounds", type=int, default=1,
                        help="runs of each kind, taken in turn; the shortest of each is shown")
    args = parser.parse_args()
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for argument in ("--headless=new", "--no-sandbox", "--disable-dev-shm-usage"):
        options.add_argument(argument)
    browser = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
    browser.set_script_timeout(1800)
    cores = browser.execute_script("return navigator.hardwareConcurrency")
    print(f"navigator.hardwareConcurrency = {cores}, load average {os.getloadavg()[0]:.1f}, {args.rounds} round(s)")
    print("decays   CLI 1 thread  CLI all  page 1 worker  page all workers  page speed-up  (per round)")
    try:
        for decays in args.decays:
            # This machine's speed drifts by a third from one minute to the next (the command
            # line's own single-thread time does), so the kinds of run are taken in turn and
            # each round's ratio is shown beside the ratio of the shortest times.
            times = {"one": [], "every": [], "cli_one": [], "cli_all": []}
            for _ in range(args.rounds):
                times["one"].append(page_seconds(browser, args.page.resolve(), decays, 1))
                times["every"].append(page_seconds(browser, args.page.resolve(), decays, cores))
                times["cli_one"].append(cli_seconds(args.build.resolve(), decays, 1))
                times["cli_all"].append(cli_seconds(args.build.resolve(), decays, 0))
            one, every = min(times["one"]), min(times["every"])
            rounds = " ".join(f"{a / b:.2f}" for a, b in zip(times["one"], times["every"]))
            print(f"{decays:>7}  {min(times['cli_one']):10.2f} s  {min(times['cli_all']):5.2f} s  {one:11.2f} s"
                  f"  {every:14.2f} s  {one / every:10.2f}x  ({rounds})")
    finally:
        browser.quit()


if __name__ == "__main__":
    main()
