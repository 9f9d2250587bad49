// A finite double as the exact fraction it stands for, so decimal rounding can be done without error.
#pragma once

#include <gmpxx.h>

namespace ks {

// num / den equals the double exactly. den is a power of two (1 for |x| >= 2^52) and the fraction is
// not reduced: zero is 0 / 2^1074. num carries the sign (-0.0 gives num 0).
struct ExactRational {
  mpz_class num;
  mpz_class den;
};

// x must be finite; callers test for NaN and the infinities first.
ExactRational exactRational(double x);

}  // namespace ks
