# %% [markdown]
# # A measured alpha spectrum, fitted from Python
#
# The dead-layer example (`examples/fit-dead-layer`) from Python: read the measured spectrum, fit
# the simulation's source layer, dead layer and FWHM to it, and plot the measured counts, the fit
# and the residuals with matplotlib. Run it from the repository's top folder after `make python`:
#
#     PYTHONPATH=build/python python3 examples/python/fit_measured_spectrum.py
#
# or open `fit_measured_spectrum.ipynb` beside it (the same cells) in Jupyter. The picture goes
# to `fit-dead-layer.png` in the current folder.

# %%
import tomllib
from pathlib import Path

import matplotlib.pyplot as plt
import numpy as np

import alphasim

# The example's folder, whether this runs from the repository's top, from examples/ or from
# examples/python/ (where Jupyter starts the notebook).
candidates = [Path("examples/fit-dead-layer"), Path("fit-dead-layer"), Path("../fit-dead-layer")]
example = next(folder for folder in candidates if folder.is_dir())

# %% [markdown]
# ## The measured spectrum
#
# `read_spectrum` reads any format alphasim reads (N42, ORTEC .Chn and .Spe, Canberra .CNF,
# IMS2.0 PHD, Amptek .mca, text tables). `energy_keV` holds the channel edges, one more than the
# channels.

# %%
measured = alphasim.read_spectrum(example / "measured.n42")
print(measured.info)
print(f"{len(measured.counts)} channels from {measured.energy_keV[0]:.1f} to "
      f"{measured.energy_keV[-1]:.1f} keV, {measured.counts.sum():.0f} counts")

# %% [markdown]
# ## The fit
#
# The example's `fit.toml` as a dict, with fewer decays per evaluation and no refits for a quick
# look (the file itself, `alphasim.fit(example / "fit.toml")`, gives the numbers of its README in
# about half a minute). Paths in the dict start at `folder`; without an `output` key no result
# files are written.

# %%
config = tomllib.loads((example / "fit.toml").read_text())
config.update(decays=20000, mc_seeds=0)
del config["output"]

result = alphasim.fit(config, folder=example, on_progress=lambda p: print(p["line"]))

for p in result.parameter:
    print(f"{p['name']:14s} {p['best']:10.4g} +- {p['sigma']:.2g}")
print(f"deviance {result.deviance:.1f} for {result.ndf} degrees of freedom "
      f"(a correct model: {result.deviance_expected:.1f} +- {result.deviance_expected_sd:.1f})")

# %% [markdown]
# ## Measured, fit and residuals

# %%
edges = np.append(result.energy_low_keV, result.energy_high_keV[-1]) / 1000.0  # MeV
centres = 0.5 * (result.energy_low_keV + result.energy_high_keV) / 1000.0

fig, (top, bottom) = plt.subplots(
    2, 1, sharex=True, figsize=(8, 6), gridspec_kw={"height_ratios": [3, 1]}
)
top.errorbar(centres, result.measured, yerr=np.sqrt(result.measured), fmt=".", ms=3,
             color="black", label="measured")
top.stairs(result.expected, edges, color="tab:red", label="fitted simulation")
top.set_yscale("log")
top.set_ylim(bottom=0.5)
top.set_ylabel("counts per channel")
top.legend()
top.set_title(f"{example.name}: {', '.join(p['name'] for p in result.parameter)} fitted")
bottom.stairs(result.residuals, edges, color="tab:blue")
bottom.axhline(0.0, color="grey", lw=0.8)
bottom.set_xlabel("energy (MeV)")
bottom.set_ylabel("(n - mu) / sqrt(mu)")
fig.tight_layout()
fig.savefig("fit-dead-layer.png", dpi=120)
print("Picture: fit-dead-layer.png")
