"""alphasim from Python: runs of the Monte Carlo simulation of alpha-particle spectrometry,
spectrum files of every format the program reads, and fits of a measured spectrum, with numpy
arrays in and out.

    import alphasim
    run = alphasim.run("examples/am241-air-filter/deck", seed=1)
    run.energy_keV, run.counts          # channel edges (keV) and counts
    measured = alphasim.read_spectrum("measured.n42")
    result = alphasim.fit("examples/fit-dead-layer/fit.toml")

Every error of a run, a file or a fit raises alphasim.Error (a RuntimeError) with the program's
own message; the interpreter goes on.
"""

from ._alphasim import Error, version as __version__
from ._fits import FitResult, fit
from ._runs import Run, run
from ._spectra import Spectrum, read_spectrum, write_n42

__all__ = [
    "Error",
    "FitResult",
    "Run",
    "Spectrum",
    "fit",
    "read_spectrum",
    "run",
    "write_n42",
]
