// Python's round(x, ndigits) for floats: half to even on the exact binary value.
#pragma once

namespace ks {

// ndigits >= 0. NaN, infinities and zeros come back unchanged; a result of zero keeps the sign of x
// (round(-0.04, 1) is -0.0).
double pyRound(double x, int ndigits);

}  // namespace ks
