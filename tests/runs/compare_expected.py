#!/usr/bin/env python3
"""Compares the expected results of the whole-run cases with those of a git revision, after a
deliberate change of behaviour (tests/runs/regenerate.sh), to show that no case changed by more
than counting noise.

    python3 tests/runs/compare_expected.py [REVISION]      (default HEAD)

For each changed file of each case: results.dat (the spectrum), the total counts and the mean
energy before and after, with the difference in units of their statistical errors (sqrt(N) for
the total, the standard error of the mean for the energy); position.dat, tracking.dat and
lognorm.dat, the mean of each column with its standard error; any other file, the lines that
differ. Counts and positions of one run are not independent of the other's (both draw the same
random numbers), so differences far below one standard error are what a change of last digits
gives.
"""
import math
import pathlib
import subprocess
import sys

root = pathlib.Path(__file__).resolve().parent
repo = root.parent.parent


def old_text(revision, path):
    relative = path.relative_to(repo).as_posix()
    result = subprocess.run(["git", "show", f"{revision}:{relative}"], cwd=repo,
                            capture_output=True, text=True)
    return result.stdout if result.returncode == 0 else None


def rows(text):
    table = []
    for line in text.splitlines():
        try:
            table.append([float(v) for v in line.split()])
        except ValueError:
            pass
    return [r for r in table if r]


def spectrum(text):
    """Total counts, mean energy and its standard error from results.dat (energy, middle, counts)."""
    table = [r for r in rows(text) if len(r) >= 3]
    total = sum(r[2] for r in table)
    if total == 0:
        return 0.0, float("nan"), float("nan")
    mean = sum(r[1] * r[2] for r in table) / total
    var = sum(r[2] * (r[1] - mean) ** 2 for r in table) / total
    return total, mean, math.sqrt(var / total)


def column_means(text):
    table = rows(text)
    width = min((len(r) for r in table), default=0)
    stats = []
    for c in range(width):
        values = [r[c] for r in table]
        n = len(values)
        mean = sum(values) / n
        sd = math.sqrt(sum((v - mean) ** 2 for v in values) / max(n - 1, 1))
        stats.append((mean, sd / math.sqrt(n)))
    return len(table), stats


def sigmas(difference, error):
    return difference / error if error > 0 else (0.0 if difference == 0 else float("inf"))


def main():
    revision = sys.argv[1] if len(sys.argv) > 1 else "HEAD"
    worst = 0.0
    for expected in sorted(root.glob("**/expected")):
        case = expected.parent.relative_to(root).as_posix()
        lines = []
        spectrum_file = expected / "results.dat"
        if spectrum_file.exists():
            old = old_text(revision, spectrum_file)
            (n0, m0, e0), (n1, m1, e1) = spectrum(old or ""), spectrum(spectrum_file.read_text())
            dn = sigmas(n1 - n0, math.sqrt(max(n0, 1)))
            dm = sigmas(m1 - m0, e0)
            worst = max(worst, abs(dn), abs(dm))
            lines.append(f"  spectrum: counts {n0:.0f} -> {n1:.0f} ({dn:+.1e} sigma), mean "
                         f"energy {m0:.5f} -> {m1:.5f} MeV ({dm:+.1e} sigma)" +
                         ("" if old != spectrum_file.read_text() else ", file unchanged"))
        for path in sorted(expected.iterdir()):
            new = path.read_text(errors="replace")
            old = old_text(revision, path)
            if old is None or old == new or path.name == "results.dat":
                continue
            name = path.name
            if name in ("position.dat", "tracking.dat", "lognorm.dat"):
                (k0, s0), (k1, s1) = column_means(old), column_means(new)
                changed = sum(a != b for a, b in zip(old.splitlines(), new.splitlines()))
                parts = []
                for c, ((a, ea), (b, _)) in enumerate(zip(s0, s1)):
                    d = sigmas(b - a, ea)
                    worst = max(worst, abs(d))
                    parts.append(f"col {c + 1} {a:.5g} -> {b:.5g} ({d:+.1e} sigma)")
                lines.append(f"  {name}: {changed} of {k0} lines changed ({k1} now); means: " +
                             ", ".join(parts))
            else:
                old_lines, new_lines = old.splitlines(), new.splitlines()
                for a, b in zip(old_lines, new_lines):
                    if a != b:
                        lines.append(f"  {name}: '{a.strip()}' -> '{b.strip()}'")
                if len(old_lines) != len(new_lines):
                    lines.append(f"  {name}: {len(old_lines)} -> {len(new_lines)} lines")
        print(case)
        print("\n".join(lines) if lines else "  no spectrum, nothing changed")
    print(f"largest change of a total or a mean: {worst:.1e} standard errors")


if __name__ == "__main__":
    main()
