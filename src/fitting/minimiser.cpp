// minimiser.cpp: the search for the values of least deviance in the unit box of the parameters,
// and what it reports as it goes.
#include <algorithm>
#include <cstdio>
#include <sstream>

#include "fitting/fit_errors.h"
#include "fitting/fit_internals.h"

namespace fitInternals {

std::vector<double> fromUnit(const FitConfig& c, const std::vector<double>& x)
{
    std::vector<double> values(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) {
        const FitParameter& p = c.parameters[i];
        values[i] = p.min + std::clamp(x[i], 0.0, 1.0) * (p.max - p.min);
    }
    return values;
}

namespace {

void report(FitState& state, const std::string& stage, int evaluation,
            const std::vector<double>& values, double deviance)
{
    if (!state.progress) return;
    FitProgress p{stage, evaluation, values, deviance, {}};
    std::ostringstream line;
    line << (stage == "search" ? "evaluation " + std::to_string(evaluation)
                               : stage + ", step " + std::to_string(evaluation))
         << ":";
    for (std::size_t i = 0; i < values.size(); ++i)
        line << ' ' << state.config.parameters[i].name << '=' << deckNumber(values[i]);
    char d[64];
    std::snprintf(d, sizeof d, " deviance=%.3f", deviance);
    line << d;
    p.line = line.str();
    state.progress(p);
}

}  // namespace

Minimum minimise(FitState& state, std::vector<double> x, std::uint32_t seed,
                 const std::string& stage)
{
    const std::size_t n = x.size();
    struct Context {
        FitState* state;
        std::uint32_t seed;
        const std::string* stage;
        int steps = 0;
        std::optional<FitError> error;  // NLopt swallows exceptions: the objective's goes here
    } context{&state, seed, &stage, 0, std::nullopt};
    // BOBYQA: bounded and derivative-free, it builds a quadratic model of the deviance, which
    // near its minimum is what a deviance is; with common random numbers the surface is smooth
    // enough for it, and it needs far fewer evaluations than a simplex.
    nlopt::opt opt(n == 1 ? nlopt::LN_COBYLA : nlopt::LN_BOBYQA, static_cast<unsigned>(n));
    opt.set_lower_bounds(std::vector<double>(n, 0.0));
    opt.set_upper_bounds(std::vector<double>(n, 1.0));
    // BOBYQA's first steps must stay inside the bounds: a start on or near a bound moves in a
    // little, and the step is no longer than the room left.
    double step = 0.1;
    for (double& v : x) {
        v = std::clamp(v, 0.02, 0.98);
        step = std::min({step, v, 1.0 - v});
    }
    opt.set_initial_step(std::vector<double>(n, step));
    opt.set_maxeval(state.config.maxEvaluations);
    opt.set_xtol_abs(1e-4);
    // COBYLA on one value comes back to points it has seen while it shrinks its step; the
    // deviance there is the same to the last digit, which a tolerance on the deviance takes for
    // convergence (it stopped 3 standard deviations from the minimum). One value stops on the
    // step alone.
    if (n > 1) opt.set_ftol_abs(1e-3);
    opt.set_min_objective(
        [](const std::vector<double>& xs, std::vector<double>&, void* data) {
            Context& cx = *static_cast<Context*>(data);
            FitState& s = *cx.state;
            const std::vector<double> values = fromUnit(s.config, xs);
            double d = 0.0;
            try {
                d = profiledDeviance(s, values, cx.seed);
            } catch (const FitError& e) {
                cx.error = e;
                throw nlopt::forced_stop();
            }
            ++cx.steps;
            if (*cx.stage == "search") ++s.evaluations;
            report(s, *cx.stage, cx.steps, values, d);
            return d;
        },
        &context);
    Minimum m;
    double best = 0.0;
    try {
        m.result = opt.optimize(x, best);
    } catch (const nlopt::roundoff_limited&) {
        m.result = nlopt::ROUNDOFF_LIMITED;
        best = profiledDeviance(state, fromUnit(state.config, x), seed);
    } catch (const std::exception& e) {
        if (context.error) throw *context.error;
        throw FitError(std::string("the minimiser failed: ") + e.what());
    }
    if (context.error) throw *context.error;
    m.x = x;
    m.deviance = best;
    return m;
}

std::string stopReason(nlopt::result result, int cap)
{
    switch (result) {
    case nlopt::MAXEVAL_REACHED:
        return "stopped at the cap of " + std::to_string(cap) +
               " evaluations before converging (raise max_evaluations)";
    case nlopt::ROUNDOFF_LIMITED:
        return "stopped where rounding limits further progress";
    default:
        return "converged";
    }
}

}  // namespace fitInternals
