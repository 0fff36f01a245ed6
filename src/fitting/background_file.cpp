// background_file.cpp: a background spectrum measured apart (a blank, the empty chamber counted
// for days) put on the channels of the sample's window, with the ratio of the live times.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "fitting/fit.h"
#include "spectrum/spectrum.h"

MeasuredBackground backgroundOnWindow(const MeasuredWindow& window, const Spectrum& sample,
                                      const Spectrum& background,
                                      const std::vector<double>& calibration,
                                      const std::string& source, const std::string& name,
                                      std::string& note)
{
    const std::string where = source + ": key 'background_file': \"" + name + "\"";
    // The negated test rejects a live time of zero, a negative one and NaN alike.
    if (!background.liveTime || !(*background.liveTime > 0.0))
        throw FitError(where + " gives no live time; its counts are scaled by the ratio of the "
                               "sample's live time to its own");
    if (!sample.liveTime || !(*sample.liveTime > 0.0))
        throw FitError(source + ": background = \"measured\" needs the measured spectrum's live "
                                "time, and it has none");
    MeasuredBackground b;
    // The counts stay as the background counted them, and the ratio is kept apart for the model to
    // apply. For example, a 1000 s sample against a 4000 s blank gives 0.25.
    b.ratio = *sample.liveTime / *background.liveTime;
    char ratio[160];
    std::snprintf(ratio, sizeof ratio, "the live-time ratio %.6g (%.6g s / %.6g s)", b.ratio,
                  *sample.liveTime, *background.liveTime);
    const std::size_t n = window.counts.size();
    b.counts.assign(n, 0.0);
    // The same channel count and first channel mean the same channel layout, so a sample index is
    // a background index too.
    if (background.counts.size() == sample.counts.size() &&
        background.firstChannel == sample.firstChannel) {
        // The same converter's channels: taken one by one, whatever the calibrations say.
        for (std::size_t c = 0; c < n; ++c)
            b.counts[c] = background.counts[window.firstChannel + c];
        note = "background \"" + name + "\": channel by channel (the " +
               std::to_string(sample.counts.size()) +
               " channels of the measured spectrum), times " + ratio;
        return b;
    }
    // Placing by energy needs at least two calibration coefficients for the background.
    if (background.calibration.size() < 2)
        throw FitError(where + " has " + std::to_string(background.counts.size()) +
                       " channels where the measured spectrum has " +
                       std::to_string(sample.counts.size()) +
                       ", and no calibration to place them by energy");
    // Each background channel shares its counts among the window's channels by the overlap of
    // their energies (each spectrum by its own calibration).
    const std::size_t m = background.counts.size();
    for (std::size_t c = 0; c < n; ++c) {
        // Window channel c spans the energies of its two channel edges by the sample's
        // calibration, and background channel j spans j to j + 1 by its own.
        const double low =
            calibrationKeV(calibration, static_cast<double>(window.firstChannel + c));
        const double high =
            calibrationKeV(calibration, static_cast<double>(window.firstChannel + c + 1));
        for (std::size_t j = 0; j < m; ++j) {
            const double a = calibrationKeV(background.calibration, static_cast<double>(j));
            const double z = calibrationKeV(background.calibration, static_cast<double>(j + 1));
            if (z <= low) continue;
            // Background energies are assumed to rise with channel, so once a channel starts above
            // the window channel, none after it can overlap.
            if (a >= high) break;
            const double overlap = std::min(z, high) - std::max(a, low);
            // Each background channel gives the window channel the fraction of its width that lies
            // inside it. For example, a background channel at 10–12 keV holding 30 counts gives a
            // window channel at 11–13 keV 15 counts.
            if (overlap > 0.0) b.counts[c] += background.counts[j] * overlap / (z - a);
        }
    }
    note = "background \"" + name + "\": its " + std::to_string(m) +
           " channels placed on the window's by energy (each spectrum by its own calibration), "
           "times " +
           ratio;
    return b;
}
