// The order in which the numerics library's load-time objects are built.
// Several of them copy others (the rational constants copy Polynomial::One,
// the generator reads Zero and T0/T1), and code in other source files may read
// the tube-stage table from its own static initialisers. Link order decides
// nothing here: each object carries an explicit initialisation priority, and
// all of them are built before any object of ordinary priority. They are
// destroyed in the reverse order at unload.
#pragma once

namespace QmNumerics {

inline constexpr int kLoadChebyshevPolynomials = 1010;
inline constexpr int kLoadPolynomials = 1020;
inline constexpr int kLoadRationalPolynomials = 1030;
inline constexpr int kLoadTubeStage = 1040;

}  // namespace QmNumerics

#define VORN_QM_INIT(priority) __attribute__((init_priority(priority)))
