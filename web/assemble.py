#!/usr/bin/env python3
"""Puts the page together as one HTML file: the WebAssembly module (inlined in its script), the
page's scripts and style, the physics data files and the shipped examples.

    python3 web/assemble.py --core build-web/wasm/alphasim-core.js --out build-web/alphasim.html
"""
import argparse
import json
import pathlib
import sys

REPO = pathlib.Path(__file__).resolve().parent.parent
PAGE = REPO / "web" / "page"
# Order matters: each script uses what the ones before it define.
SCRIPTS = ["schema.js", "deck-text.js", "plot.js", "fit.js", "app.js"]
DATA_FILES = ["stopping.dat", "photoelAttData.dat", "nuclides.xml", "decay-data.tsv"]
# What a run of an example needs; the notes and scripts beside them stay out.
SKIPPED_EXAMPLE_FILES = {"README.md", "make-measured.sh"}
MAX_BYTES = 8 * 1024 * 1024


def script_text(text, name):
    """Text inside a <script> element must not close it."""
    if "</script" in text.lower():
        sys.exit(f"assemble: {name} holds '</script', which would end its script element")
    return text


def examples():
    found = {}
    for folder in sorted((REPO / "examples").iterdir()):
        if not (folder / "deck").is_file():
            continue
        files = {}
        for path in sorted(folder.iterdir()):
            if path.is_file() and path.name not in SKIPPED_EXAMPLE_FILES:
                files[path.name] = path.read_text(encoding="utf-8")
        found[folder.name] = files
    return found


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--core", required=True, help="the emscripten module (one .js file with the wasm inside)")
    parser.add_argument("--out", required=True)
    args = parser.parse_args()

    assets = {
        "core": pathlib.Path(args.core).read_text(encoding="utf-8"),
        "worker": (PAGE / "worker.js").read_text(encoding="utf-8"),
        "data": {name: (REPO / "data" / name).read_text(encoding="utf-8") for name in DATA_FILES},
        "examples": examples(),
    }
    # JSON strings in a script: "</" written as "<\/" cannot end the element, and every
    # character beyond ASCII is escaped.
    assets_script = "window.alphasimAssets = " + json.dumps(assets, ensure_ascii=True).replace("</", "<\\/") + ";"
    scripts = "\n".join(script_text((PAGE / name).read_text(encoding="utf-8"), name) for name in SCRIPTS)
    style = (PAGE / "style.css").read_text(encoding="utf-8")
    page = (PAGE / "index.html").read_text(encoding="utf-8")
    for marker, text in (("/*STYLE*/", style), ("/*ASSETS*/", assets_script), ("/*SCRIPTS*/", scripts)):
        if page.count(marker) != 1:
            sys.exit(f"assemble: index.html must hold {marker} once")
        page = page.replace(marker, text)

    out = pathlib.Path(args.out)
    out.write_text(page, encoding="utf-8")
    size = out.stat().st_size
    if size > MAX_BYTES:
        sys.exit(f"assemble: {out} is {size} bytes, more than {MAX_BYTES}")
    print(f"{out}: {size / 1e6:.2f} MB")


if __name__ == "__main__":
    main()
