"""remez.py: minimax polynomial approximations by the Remez exchange algorithm, in mpmath.

fit(...) finds the coefficients c_j that minimise the largest weighted error

    max over x in [lo, hi] of | w(x) * (f(x) - sum_j c_j * phi_j(x)) |

for a given basis phi_j, on a fine grid of points spaced as Chebyshev's (dense at the ends).
The exchange is the classical one (E. Ya. Remez 1934; see e.g. J.-M. Muller, "Elementary
Functions", chapter 3): solve for the coefficients and a levelled error h on n + 1 reference
points, then move the reference to the n + 1 alternating extrema of the error, until the
extrema are level. Everything runs in mpmath at 50 significant digits.
"""
import mpmath as mp

mp.mp.dps = 50


def grid(lo, hi, count):
    """count points in [lo, hi], spaced as the extrema of a Chebyshev polynomial."""
    lo, hi = mp.mpf(lo), mp.mpf(hi)
    mid, half = (lo + hi) / 2, (hi - lo) / 2
    return [mid - half * mp.cos(mp.pi * i / (count - 1)) for i in range(count)]


def _alternating_extrema(errors):
    """Indices of the largest |error| in each run of one sign, in order."""
    picks = []
    start = 0
    for i in range(1, len(errors) + 1):
        if i == len(errors) or mp.sign(errors[i]) != mp.sign(errors[start]):
            run = range(start, i)
            picks.append(max(run, key=lambda k: abs(errors[k])))
            start = i
    return [k for k in picks if errors[k] != 0]


def fit(target, basis, lo, hi, weight=None, points=2500, skip=None, iterations=60):
    """Minimax coefficients of `basis` (functions of x) for `target` on [lo, hi].

    weight(x): the error weight (default 1, an absolute error); skip(x): true for grid points
    to leave out (where the weight is undefined, e.g. a zero of a relative error's function).
    Returns (coefficients, largest weighted error on the grid)."""
    xs = [x for x in grid(lo, hi, points) if not (skip and skip(x))]
    fs = [target(x) for x in xs]
    ws = [weight(x) if weight else mp.mpf(1) for x in xs]
    bs = [[phi(x) for phi in basis] for x in xs]
    n = len(basis)
    # First reference: n + 1 points spread over the grid.
    reference = [round(i * (len(xs) - 1) / n) for i in range(n + 1)]
    coefficients = None
    for _ in range(iterations):
        rows = []
        rhs = []
        for sign_index, k in enumerate(reference):
            sign = 1 if sign_index % 2 == 0 else -1
            rows.append(bs[k] + [sign / ws[k]])
            rhs.append(fs[k])
        solution = mp.lu_solve(mp.matrix(rows), mp.matrix(rhs))
        coefficients = [solution[j] for j in range(n)]
        errors = [ws[k] * (fs[k] - mp.fsum(c * b for c, b in zip(coefficients, bs[k])))
                  for k in range(len(xs))]
        extrema = _alternating_extrema(errors)
        if len(extrema) < n + 1:
            break
        while len(extrema) > n + 1:
            # Too many: drop the smaller of the two ends (the signs keep alternating).
            if abs(errors[extrema[0]]) < abs(errors[extrema[-1]]):
                extrema.pop(0)
            else:
                extrema.pop()
        largest = max(abs(e) for e in errors)
        smallest = min(abs(errors[k]) for k in extrema)
        reference = extrema
        if largest - smallest <= largest * mp.mpf("1e-6"):
            break
    errors = [ws[k] * (fs[k] - mp.fsum(c * b for c, b in zip(coefficients, bs[k])))
              for k in range(len(xs))]
    return coefficients, max(abs(e) for e in errors)


def largest_error(target, evaluate, lo, hi, weight=None, points=20000, skip=None):
    """The largest weighted error of evaluate(x) (e.g. the polynomial with its coefficients
    rounded to double) against target(x), on a finer grid than the fit's."""
    worst = mp.mpf(0)
    for x in grid(lo, hi, points):
        if skip and skip(x):
            continue
        w = weight(x) if weight else 1
        worst = max(worst, abs(w * (target(x) - evaluate(x))))
    return worst
