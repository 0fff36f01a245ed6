// stopping_bench.cpp: cost of the energy loss per integration step (the program's innermost
// loop), of crossing a slab in steps and from a range table, of making a range table, and of one
// alpha in a thick backing plate.
#include <array>
#include <benchmark/benchmark.h>
#include <cstdint>
#include <filesystem>

#include "common/random.h"
#include "common/run_parameters.h"
#include "transport/backing.h"
#include "transport/range_tables.h"
#include "transport/stopping.h"

namespace {

const std::filesystem::path stoppingFile =
    std::filesystem::path(ALPHASIM_DATA_DIR) / "stopping.dat";

Element element(int z, int a, float fraction)
{
    Element e;
    e.z = z;
    e.a = a;
    e.fraction = fraction;
    return e;
}

/// Silicon (one element) as layer 1 and mylar, C10H8O4 (three elements), as layer 2.
DeckMaterials benchMaterials()
{
    DeckMaterials m;
    Material si;
    si.density = 2.33f;
    si.elements = {element(14, 28, 1.0f)};
    si.elementCount = 1;
    Material mylar;
    mylar.density = 1.39f;
    mylar.elements = {element(6, 12, 10.0f), element(1, 1, 8.0f), element(8, 16, 4.0f)};
    mylar.elementCount = 3;
    m.layers = {si, mylar};
    DetectorParameters detector;
    detector.detZ = 14;
    detector.detA = 28;
    prepareMaterials(m, detector, stoppingFile, noLines);
    return m;
}

void compoundAttenAt(benchmark::State& state, int layer)
{
    const DeckMaterials m = benchMaterials();
    const Material& material = m.layers[static_cast<std::size_t>(layer)];
    float energy = static_cast<float>(state.range(0));  // keV
    float step = 0.01f;
    for (auto _ : state) {
        benchmark::DoNotOptimize(energy);
        benchmark::DoNotOptimize(step);
        float loss = compoundAtten(material, step, energy);
        benchmark::DoNotOptimize(loss);
    }
}

void BM_CompoundAttenOneElement(benchmark::State& state) { compoundAttenAt(state, 0); }
void BM_CompoundAttenThreeElements(benchmark::State& state) { compoundAttenAt(state, 1); }
BENCHMARK(BM_CompoundAttenOneElement)->Arg(1000)->Arg(3000)->Arg(5500);
BENCHMARK(BM_CompoundAttenThreeElements)->Arg(1000)->Arg(3000)->Arg(5500);

/// atten works out the element terms on every call: the price of not caching them.
void BM_AttenSilicon(benchmark::State& state)
{
    const DeckMaterials m = benchMaterials();
    const auto& p = m.layers[0].elements[0].parameters;
    float energy = static_cast<float>(state.range(0));
    float step = 0.01f;
    for (auto _ : state) {
        benchmark::DoNotOptimize(energy);
        benchmark::DoNotOptimize(step);
        float loss = atten(14, 28, p, step, energy);
        benchmark::DoNotOptimize(loss);
    }
}
BENCHMARK(BM_AttenSilicon)->Arg(5500);

/// 5 um of silicon in 0.01 um steps from 5486 keV: 500 calls of compoundAtten.
void BM_CrossSilicon5um(benchmark::State& state)
{
    const DeckMaterials m = benchMaterials();
    for (auto _ : state) {
        float deltaE = 0.0f;
        bool through = crossMaterial(m.layers[0], 5.0f, 0.01f, 5486.0f, deltaE);
        benchmark::DoNotOptimize(through);
        benchmark::DoNotOptimize(deltaE);
    }
    state.SetItemsProcessed(state.iterations() * 500);
}
BENCHMARK(BM_CrossSilicon5um);

/// The same slab from the range table of silicon: two look-ups, whatever the path.
void BM_RangeCrossSilicon5um(benchmark::State& state)
{
    const DeckMaterials m = benchMaterials();
    const RangeTable table = materialRangeTable(m.layers[0], 11000.0f, "silicon");
    float path = 5.0f;
    for (auto _ : state) {
        benchmark::DoNotOptimize(path);
        float deltaE = 0.0f;
        bool through = crossByRange(table, path, 5486.0f, deltaE);
        benchmark::DoNotOptimize(through);
        benchmark::DoNotOptimize(deltaE);
    }
}
BENCHMARK(BM_RangeCrossSilicon5um);

/// Making the range table of silicon (arg 0) or mylar (arg 1) up to 11 MeV, the top of a run
/// whose highest line is 5.5 MeV: 10 241 nodes, the stopping power at 20 481 energies.
void BM_BuildRangeTable(benchmark::State& state)
{
    const DeckMaterials m = benchMaterials();
    const Material& material = m.layers[static_cast<std::size_t>(state.range(0))];
    for (auto _ : state) {
        RangeTable table = materialRangeTable(material, 11000.0f, "bench");
        benchmark::DoNotOptimize(table.range.data());
    }
}
BENCHMARK(BM_BuildRangeTable)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

/// One 5.5 MeV alpha entering a thick gold plate at normal incidence, until it stops.
void BM_BackingTransportGold(benchmark::State& state)
{
    std::array<float, 12> p{};
    readStoppingFile(stoppingFile, 79, 197, p, noLines);
    p[8] = 19.32f;
    p[9] = 1.0f;
    p[11] = 200.0f;
    const std::array<std::uint32_t, 2> seed{31, 41};
    RandomStream rng;
    putSeed(rng, seed);
    std::array<float, 2> scratch{};
    for (auto _ : state) {
        float energy = 5500.0f;
        float w = 1.0f;
        float sinAzimuth = 0.0f;
        float cosAzimuth = 1.0f;
        backingTransport(energy, w, sinAzimuth, cosAzimuth, 79, 197, p, 10.0f, scratch, rng);
        benchmark::DoNotOptimize(energy);
    }
}
BENCHMARK(BM_BackingTransportGold)->Unit(benchmark::kMicrosecond);

}  // namespace
