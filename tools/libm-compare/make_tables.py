#!/usr/bin/env python3
"""Turns compare.js's list of the inputs where the page's C library and glibc differ ("input
native page", bits in hex) into the C++ table of src/web/glibc_corrections.inc: for each
function, the inputs in increasing order with glibc's answer.

    make_tables.py FUNCTION=DIFF_FILE... > src/web/glibc_corrections.inc
"""
import sys


def main():
    print("// Made by tools/libm-compare/make_tables.py from an exhaustive comparison of every float\n"
          "// input (tools/libm-compare/compare.sh): the inputs where the page's C library answers\n"
          "// otherwise than glibc, with glibc's answer (bits). Do not edit.")
    for argument in sys.argv[1:]:
        name, path = argument.split("=", 1)
        rows = []
        previous = -1
        for line in open(path):
            x, native, _ = (int(t, 16) for t in line.split())
            if x <= previous:
                sys.exit(f"{path}: input {x:08x} out of order")
            previous = x
            rows.append(f"    {{0x{x:08x}u, 0x{native:08x}u}},")
        print(f"\n// {len(rows)} inputs\ninline constexpr Correction {name}Corrections[] = {{")
        print("\n".join(rows))
        print("};")


if __name__ == "__main__":
    main()
