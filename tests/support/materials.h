// materials.h: the materials of tests that need real stopping powers: elements, the shipped
// stopping.dat, and a material made of them.
#pragma once

#include <filesystem>
#include <utility>
#include <vector>

#include "common/run_parameters.h"

inline const std::filesystem::path shippedStoppingFile =
    std::filesystem::path(ALPHASIM_SOURCE_DIR) / "data" / "stopping.dat";

/// An element of a material: atomic number (or a material code), mass number, atom fraction.
inline Element element(int z, int a, float fraction)
{
    Element e;
    e.z = z;
    e.a = a;
    e.fraction = fraction;
    return e;
}

/// A material of `elements` at `density` (g/cm3) and `thickness` (um), not yet prepared.
inline Material material(float density, float thickness, std::vector<Element> elements)
{
    Material m;
    m.density = density;
    m.thickness = thickness;
    m.elementCount = static_cast<int>(elements.size());
    m.elements = std::move(elements);
    return m;
}
