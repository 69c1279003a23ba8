// The inverting transfer curve of a tube stage that the power stage's gain
// sections shape their signal with: a high, flat output for input below about
// -0.8, a steep, nearly straight fall with a slope of about -1.1 around 0, a
// sharp knee between +0.1 and +0.25 and a slowly falling tail.
//
// One process-wide table, gTubeStageApproximation, built at library load from
// constants (TubeStageTable.inc, made by dsp/tools/TubeStageTableGenerator);
// loading does no fitting and starts no thread. Read-only afterwards, so
// every instance may call At from its audio thread without locks.
#pragma once

#include <functional>

#include "dsp/PiecewiseChebyshevApproximation.h"

namespace QmNumerics {

class TubeStageApproximation : public PiecewiseChebyshevApproximation
{
public:
    static constexpr double kMin = -10.0;
    static constexpr double kMax = 10.0;
    static constexpr unsigned long kSegments = 512;
    static constexpr int kOrder = 5;

    // Copies the 513 built-in records (the last one covers [10, 10.0390625]).
    TubeStageApproximation();

    // At(x) (inherited): -10 <= x <= 10 evaluates the record of x; outside,
    // a straight line with the end slope; NaN gives NaN.
};

// The table, built at library load before any object of ordinary
// initialisation priority, so other static initialisers may read it.
extern const TubeStageApproximation gTubeStageApproximation;

// (x + 10)^2, kept as a load-time object of the library for checks of the
// generator; nothing in the plug-ins calls it.
extern const std::function<double(double)> testFunction;

}  // namespace QmNumerics
