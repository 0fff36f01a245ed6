// photoel_fuzz.cpp: photoelAttData.dat, loaded for a silicon detector in the reader's two
// passes, and the photon coefficients at the energies of the Am-241 X-rays and gamma line.
#include "library/photon_data.h"
#include "transport/coincidence.h"

#include "fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::initialise();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string path = fuzz::writeInput(data, size, "photoelAttData.dat");
    const Medium silicon{14, 28, 2.33f};
    PhotoelectricTable table;
    fuzz::untilStop([&] {
        const LineSink console = fuzz::console();
        loadPhotoelectricData(path, silicon.z, table, console);
        for (const float energy : {13.9f, 17.7f, 59.54f})
            photonCrossSections(energy, silicon, table, console);
    });
    return 0;
}
