#!/usr/bin/env python3
"""The page's run time against the command-line program's, for the flagship example: one worker
and every worker, as shipped (20000 decays) and with more decays. Wall times, each run after the
page is loaded (the WebAssembly instances are made per run and counted in).

    /usr/bin/python3 bench/web_bench.py --page build-web/alphasim.html --build build [--decays 20000 500000]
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


def page_seconds(browser, page, decays, workers):
    browser.get("about:blank")
    browser.get(f"{page.as_uri()}#example={EXAMPLE}&seed=1&decays={decays}&workers={workers}&run=1")
    end = time.time() + 1800
    while time.time() < end:
        state = browser.find_element(By.TAG_NAME, "body").get_attribute("data-state")
        if state in ("done", "error"):
            break
        time.sleep(0.05)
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
    args = parser.parse_args()
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for argument in ("--headless=new", "--no-sandbox", "--disable-dev-shm-usage"):
        options.add_argument(argument)
    browser = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
    cores = browser.execute_script("return navigator.hardwareConcurrency")
    print(f"navigator.hardwareConcurrency = {cores}, load average {os.getloadavg()[0]:.1f}")
    print("decays   CLI 1 thread  CLI all  page 1 worker  page all workers  page speed-up")
    try:
        for decays in args.decays:
            one = page_seconds(browser, args.page.resolve(), decays, 1)
            every = page_seconds(browser, args.page.resolve(), decays, cores)
            cli_one = cli_seconds(args.build.resolve(), decays, 1)
            cli_all = cli_seconds(args.build.resolve(), decays, 0)
            print(f"{decays:>7}  {cli_one:10.2f} s  {cli_all:5.2f} s  {one:11.2f} s  {every:14.2f} s  {one / every:10.2f}x")
    finally:
        browser.quit()


if __name__ == "__main__":
    main()
