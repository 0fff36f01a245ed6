#!/usr/bin/env python3
"""make_constants.py: the constants of the program's own float functions.

    python3 tools/float-math/make_constants.py > src/common/float_math_constants.h

writes every polynomial coefficient, table and split constant that src/common/float_math.cpp
uses, as hexadecimal double literals (exact), with the largest error of each polynomial (its
coefficients rounded to double, evaluated exactly) in a comment. Needs Python 3 and mpmath
(Debian: python3-mpmath); it takes about half a minute. The polynomials are minimax fits by the
Remez exchange (remez.py) of the relative error over the interval each one serves; the tables are
values of the functions at fixed points, rounded to nearest.
"""
import sys

import mpmath as mp

import remez

mp.mp.dps = 50


def rounded(x, bits=53):
    """x rounded to nearest with `bits` significant bits, as a Python float."""
    with mp.workprec(bits):
        y = +mp.mpf(x)
    return float(y)


def hexd(x):
    return float(x).hex()


def split(x, bits):
    """x as hi + lo: hi with `bits` significant bits (so that products of hi with small
    integers are exact), lo the rest rounded to double."""
    hi = rounded(x, bits)
    lo = rounded(mp.mpf(x) - mp.mpf(hi))
    return hi, lo


def power(j):
    return lambda x: x ** j


out = []


def emit(line=""):
    out.append(line)


def array(name, values, per_line=3, kind="double"):
    emit(f"inline constexpr {kind} {name}[] = {{")
    items = [hexd(v) if kind == "double" else v for v in values]
    for i in range(0, len(items), per_line):
        emit("    " + ", ".join(items[i:i + per_line]) + ",")
    emit("};")


def scalar(name, value, note=""):
    emit(f"inline constexpr double {name} = {hexd(value)};" + (f"  // {note}" if note else ""))


def polynomial(name, target, fixed, first_power, last_power, step, lo, hi, weight, skip=None,
               note=""):
    """Fits target(x) - fixed(x) with the powers first_power, first_power + step, ...,
    last_power; emits the coefficients (lowest power first) and the achieved error."""
    powers = list(range(first_power, last_power + 1, step))
    basis = [power(j) for j in powers]
    coefficients, _ = remez.fit(lambda x: target(x) - fixed(x), basis, lo, hi, weight=weight,
                                skip=skip, points=1200)
    doubles = [rounded(c) for c in coefficients]
    error = remez.largest_error(
        target, lambda x: fixed(x) + mp.fsum(mp.mpf(c) * x ** j for c, j in zip(doubles, powers)),
        lo, hi, weight=weight, skip=skip, points=6000)
    emit(f"// {note}")
    emit(f"// Powers {powers[0]} to {powers[-1]} (step {step}); largest relative error "
         f"2^{float(mp.log(error, 2)):.1f} on the interval.")
    array(name, doubles)
    emit()
    return doubles


def relative(f):
    return lambda x: 1 / abs(f(x))


def near_zero(x):
    return abs(x) < mp.mpf("1e-40")


def main():
    ln2 = mp.log(2)
    emit("// float_math_constants.h: the polynomial coefficients, tables and split constants of")
    emit("// float_math.cpp. Made by tools/float-math/make_constants.py (see its README); do not")
    emit("// edit: change the script and run it again.")
    emit("#pragma once")
    emit()
    emit("#include <cstdint>")
    emit()
    emit("namespace fmath::constants {")
    emit()

    # --- Natural logarithm ----------------------------------------------------------------
    # x = 2^e m with m in [0.75, 1.5); m near c = 1 + k/64 (k = -16 .. 32), u = (m - c) / c,
    # log x = e log 2 + log c + log(1 + u), |u| <= (1/128) / 0.75.
    emit("// Logarithm: x = 2^e m, m in [0.75, 1.5), c = 1 + k/64 (k = -16..32) the nearest,")
    emit("// u = (m - c) / c = ((m - 1) 64 - k) / (64 + k), log x = e ln 2 + log c + log(1 + u).")
    hi, lo = split(ln2, 42)
    scalar("ln2", rounded(ln2), "ln 2")
    scalar("ln2High", hi, "ln 2 to 42 bits: e * ln2High is exact for |e| < 2^11")
    scalar("ln2Low", lo, "ln 2 - ln2High")
    ks = range(-16, 33)
    array("logInverse", [rounded(1 / (64 + mp.mpf(k))) for k in ks])  # 1 / (64 c)
    log_hi = [rounded(mp.log(1 + mp.mpf(k) / 64)) for k in ks]
    array("logCentreHigh", log_hi)
    array("logCentreLow", [rounded(mp.log(1 + mp.mpf(k) / 64) - mp.mpf(h))
                           for k, h in zip(ks, log_hi)])
    emit()
    # For a float x the table can be cheaper: m in [1, 2) from x's bits, its top six mantissa
    # bits pick c: the middle of its 64th of [1, 2), but 1 in the first (so that log x has no
    # cancellation just above 1) and 2 in the last (log 2 is ln2 itself, and e ln2 + ln2 = 0
    # for e = -1: none just below 1 either). u = (m - c) / c lies in [-1/128, 1/64].
    emit("// Logarithm of a float: x = 2^e m, m in [1, 2), c from the top six bits of m's mantissa")
    emit("// (1 for the first 64th of [1, 2), 2 for the last, the middle of the others), u = (m - c) / c.")
    centres = [mp.mpf(1)] + [1 + (mp.mpf(i) + mp.mpf("0.5")) / 64 for i in range(1, 63)] + [mp.mpf(2)]
    array("logFloatCentre", [rounded(c) for c in centres])
    array("logFloatInverse", [rounded(1 / c) for c in centres])
    array("logFloatCentreLog", [rounded(mp.log(c)) for c in centres])
    emit()
    float_lo = -mp.mpf(1) / 128 * mp.mpf("1.0001")
    float_hi = mp.mpf(1) / 64 * mp.mpf("1.0001")
    polynomial("logFloat", lambda u: mp.log1p(u), lambda u: u, 2, 6, 1, float_lo, float_hi,
               relative(lambda u: mp.log1p(u)), near_zero,
               "log(1 + u) = u + sum c_j u^j, -1/128 <= u <= 1/64 (logarithm of a float)")
    u_max = mp.mpf(1) / 128 / mp.mpf("0.75") * mp.mpf("1.0001")
    log1p = lambda u: mp.log1p(u)
    polynomial("logShort", log1p, lambda u: u, 2, 6, 1, -u_max, u_max, relative(log1p),
               near_zero, "log(1 + u) = u + sum c_j u^j, |u| <= 1/96 (single-precision results)")
    polynomial("logLong", log1p, lambda u: u - u * u / 2, 3, 8, 1, -u_max, u_max,
               relative(log1p), near_zero,
               "log(1 + u) = u - u^2/2 + sum c_j u^j, |u| <= 1/96 (double-precision results)")

    # --- Exponential ------------------------------------------------------------------------
    # x = (64 n' + j) ln2/64 + r, |r| <= ln2/128: e^x = 2^n' 2^(j/64) e^r.
    emit("// Exponential: x = (64 m + j) ln2 / 64 + r, |r| <= ln2 / 128, e^x = 2^m 2^(j/64) e^r.")
    step = ln2 / 64
    scalar("expScale", rounded(64 / ln2), "64 / ln 2")
    scalar("expStep", rounded(step), "ln 2 / 64")
    hi, lo = split(step, 36)
    scalar("expStepHigh", hi, "ln 2 / 64 to 36 bits: n * expStepHigh is exact for |n| < 2^17")
    scalar("expStepLow", lo, "ln 2 / 64 - expStepHigh")
    table_hi = [rounded(mp.mpf(2) ** (mp.mpf(j) / 64)) for j in range(64)]
    array("expTableHigh", table_hi)
    array("expTableLow", [rounded(mp.mpf(2) ** (mp.mpf(j) / 64) - mp.mpf(t))
                          for j, t in enumerate(table_hi)])
    emit()
    r_max = step / 2 * mp.mpf("1.0001")
    exp_weight = lambda r: 1 / mp.exp(r)
    expm1 = lambda r: mp.exp(r) - 1
    polynomial("expShort", expm1, lambda r: r, 2, 4, 1, -r_max, r_max, exp_weight,
               note="e^r - 1 = r + sum c_j r^j, |r| <= ln2/128, error relative to e^r "
                    "(single-precision results)")
    polynomial("expLong", expm1, lambda r: r, 2, 5, 1, -r_max, r_max, exp_weight,
               note="e^r - 1 = r + sum c_j r^j, |r| <= ln2/128, error relative to e^r "
                    "(double-precision results)")

    # --- Sine and cosine --------------------------------------------------------------------
    emit("// Sine and cosine: x = n pi/2 + r, |r| <= pi/4.")
    half_pi = mp.pi / 2
    scalar("halfPi", rounded(half_pi), "pi / 2")
    scalar("twoOverPi", rounded(2 / mp.pi), "2 / pi")
    p1 = rounded(half_pi, 33)
    p2 = rounded(half_pi - mp.mpf(p1), 33)
    p3 = rounded(half_pi - mp.mpf(p1) - mp.mpf(p2))
    scalar("halfPi1", p1, "pi/2 to 33 bits: n * halfPi1 is exact for |n| < 2^20")
    scalar("halfPi2", p2, "the next 33 bits")
    scalar("halfPi3", p3, "the rest, rounded")
    # 2/pi in 32-bit words, the first word zero (the bits before the binary point).
    words = 10
    with mp.workdps(150):
        bits = int(mp.floor(2 / mp.pi * mp.mpf(2) ** (32 * (words - 1))))
    table = [0] + [(bits >> (32 * (words - 2 - i))) & 0xFFFFFFFF for i in range(words - 1)]
    emit("// 2/pi in binary, 32 bits a word from the binary point on (after a first word of 0).")
    array("twoOverPiBits", [f"0x{w:08X}u" for w in table], per_line=5, kind="std::uint32_t")
    emit()
    quarter = mp.pi / 4 * mp.mpf("1.0001")
    sin = lambda r: mp.sin(r)
    polynomial("sinPolynomial", sin, lambda r: r, 3, 9, 2, 0, quarter, relative(sin),
               near_zero, "sin r = r + sum c_j r^j, |r| <= pi/4")
    cos = lambda r: mp.cos(r)
    polynomial("cosPolynomial", cos, lambda r: 1 - r * r / 2, 4, 10, 2, 0, quarter, relative(cos),
               note="cos r = 1 - r^2/2 + sum c_j r^j, |r| <= pi/4")

    # --- Arc tangent --------------------------------------------------------------------------
    emit("// Arc tangent: a in [0, 1], c = k/8 the nearest, atan a = atan c + atan t,")
    emit("// t = (a - c) / (1 + a c), |t| <= 1/16.")
    array("atanCentre", [rounded(mp.atan(mp.mpf(k) / 8)) for k in range(9)])
    emit()
    t_max = mp.mpf(1) / 16 * mp.mpf("1.0001")
    atan = lambda t: mp.atan(t)
    polynomial("atanPolynomial", atan, lambda t: t, 3, 9, 2, 0, t_max, relative(atan), near_zero,
               "atan t = t + sum c_j t^j, |t| <= 1/16")

    # --- Complementary error function ----------------------------------------------------------
    emit("// Complementary error function. |a| < 1/2: erfc a = 1 - erf a, erf a = a P(a^2).")
    erf_over = lambda a: mp.erf(a)
    polynomial("erfPolynomial", erf_over, lambda a: 0, 1, 19, 2, 0, mp.mpf(1) / 2,
               lambda a: 1 / mp.erfc(a), note="erf a = sum c_j a^j, 0 <= a <= 1/2, error "
                                              "relative to erfc a")
    emit("// a >= 1/2: erfc a = e^(-a^2) G / a with G = a e^(a^2) erfc a, a polynomial in")
    emit("// t = (v - middle) / half on each piece, v = a, 1/a or 1/a^2.")
    scaled = lambda a: a * mp.exp(a * a) * mp.erfc(a)
    pieces = [  # (from a, to a, variable)
        (mp.mpf("0.5"), mp.mpf(1), "a"),
        (mp.mpf(1), mp.mpf("1.5"), "a"),
        (mp.mpf("1.5"), mp.mpf(2), "a"),
        (mp.mpf(2), mp.mpf(3), "inverse"),
        (mp.mpf(3), mp.mpf(4), "inverse"),
        (mp.mpf(4), mp.mpf("27.5"), "inverseSquare"),
    ]
    target_error = mp.mpf(2) ** -58
    rows = []
    for a0, a1, variable in pieces:
        to_v = {"a": lambda a: a, "inverse": lambda a: 1 / a,
                "inverseSquare": lambda a: 1 / (a * a)}[variable]
        from_v = {"a": lambda v: v, "inverse": lambda v: 1 / v,
                  "inverseSquare": lambda v: 1 / mp.sqrt(v)}[variable]
        v0, v1 = sorted((to_v(a0), to_v(a1)))
        middle, half = (v0 + v1) / 2, (v1 - v0) / 2
        middle_d, inverse_half_d = rounded(middle), rounded(1 / half)
        # The function of t exactly as the program forms t from v.
        g = lambda t: scaled(from_v(mp.mpf(middle_d) + t / mp.mpf(inverse_half_d)))
        # The lowest degree whose fit (before its coefficients are rounded to double, which
        # alone costs about 2^-54) is within target_error.
        for degree in range(6, 30):
            basis = [power(j) for j in range(degree + 1)]
            coefficients, fitted = remez.fit(g, basis, -1, 1, weight=lambda t: 1 / g(t),
                                             points=500)
            if fitted <= target_error:
                break
        doubles = [rounded(c) for c in coefficients]
        error = remez.largest_error(
            g, lambda t: mp.fsum(mp.mpf(c) * t ** j for j, c in enumerate(doubles)), -1, 1,
            weight=lambda t: 1 / g(t), points=3000)
        rows.append((a0, a1, variable, middle_d, inverse_half_d, doubles, error))
    emit("struct ErfcPiece {")
    emit("    double from;         // the piece holds from <= a (and a < the next piece's from)")
    emit("    int variable;        // 0: v = a, 1: v = 1/a, 2: v = 1/a^2")
    emit("    double middle;       // t = (v - middle) * inverseHalf")
    emit("    double inverseHalf;")
    emit("    int first, last;     // coefficients erfcCoefficients[first..last], lowest power first")
    emit("};")
    emit()
    coefficients_all = []
    piece_lines = []
    for a0, a1, variable, middle_d, inverse_half_d, doubles, error in rows:
        first = len(coefficients_all)
        coefficients_all += doubles
        kind = {"a": 0, "inverse": 1, "inverseSquare": 2}[variable]
        piece_lines.append(
            f"    {{{hexd(rounded(a0))}, {kind}, {hexd(middle_d)}, {hexd(inverse_half_d)}, "
            f"{first}, {len(coefficients_all) - 1}}},  // a in [{mp.nstr(a0, 4)}, "
            f"{mp.nstr(a1, 4)}): degree {len(doubles) - 1}, error 2^"
            f"{float(mp.log(error, 2)):.1f}")
    emit("inline constexpr ErfcPiece erfcPieces[] = {")
    for line in piece_lines:
        emit(line)
    emit("};")
    scalar("erfcLast", rounded(pieces[-1][1]), "beyond: erfc a = 0 (below half the least subnormal)")
    array("erfcCoefficients", coefficients_all)
    emit()
    emit("}  // namespace fmath::constants")
    sys.stdout.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
