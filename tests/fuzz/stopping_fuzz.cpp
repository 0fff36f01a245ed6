// stopping_fuzz.cpp: stopping.dat, read for the materials of a typical run (uranium particles, an
// aluminium source, air, an iron backing, a silicon detector), and the energy losses the
// coefficients read give.
#include "common/run_parameters.h"
#include "transport/stopping.h"

#include "fuzz_support.h"

namespace {

// Every material here is one unit thick, and its elementCount is taken from the element list so
// the two stay equal.
Material material(float density, std::initializer_list<Element> elements)
{
    Material m;
    m.density = density;
    m.thickness = 1.0f;
    m.elements = elements;
    m.elementCount = static_cast<int>(m.elements.size());
    return m;
}

Element element(int z, int a, float fraction)
{
    Element e;
    e.z = z;
    e.a = a;
    e.fraction = fraction;
    return e;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::initialise();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string path = fuzz::writeInput(data, size, "stopping.dat");
    DeckMaterials materials;
    // A plausible run: pure uranium-238 particles, an aluminium-27 source, an iron-56 backing and
    // one layer of nitrogen and oxygen by fractions 0.78 and 0.21; the detector element is
    // silicon, Z 14 and A 28.
    materials.particle = material(19.0f, {element(92, 238, 1.0f)});
    materials.source = material(2.7f, {element(13, 27, 1.0f)});
    materials.backing = material(7.9f, {element(26, 56, 1.0f)});
    materials.layers = {material(0.0012f, {element(7, 14, 0.78f), element(8, 16, 0.21f)})};
    DetectorParameters detector;
    detector.detZ = 14;
    detector.detA = 28;
    fuzz::untilStop([&] {
        // The loss calls below follow prepareMaterials inside the same untilStop, so a file that
        // stops the read never reaches them; each runs at three energies, low, middle and high.
        prepareMaterials(materials, detector, path, fuzz::console());
        for (const float energy : {10.0f, 1000.0f, 5500.0f}) {
            compoundAtten(materials.particle, 0.1f, energy);
            compoundAtten(materials.layers[0], 1000.0f, energy);
            atten(detector.detZ, detector.detA, detector.detectorElementParameters, 0.05f, energy);
        }
    });
    return 0;
}
