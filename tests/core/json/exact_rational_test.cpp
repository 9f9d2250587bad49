/*
 * Checks that exactRational turns a double into an integer fraction of exactly the same value,
 * against written-out pairs and against GMP's own conversion.
 */
#include "core/json/exact_rational.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using ks::exactRational;

TEST(ExactRational, HoldsTheExactBinaryValue) {
  struct Case {
    double x;
    const char* num;
    const char* den;
  };
  // The fraction is not reduced: 1.0 comes back as 2^52 over 2^52. The sign sits in the numerator,
  // and -0.0 gives the same pair as 0.0.
  const Case cases[] = {
      {0.0, "0", "2^1074"},
      {-0.0, "0", "2^1074"},
      {1.0, "4503599627370496", "2^52"},
      {-2.5, "-5629499534213120", "2^51"},
      // 0.1 is slightly above one tenth.
      {0.1, "7205759403792794", "2^56"},
      {5e-324, "1", "2^1074"},
      {std::ldexp(1.0, 52), "4503599627370496", "1"},
      {std::ldexp(1.0, 64), "18446744073709551616", "1"},
  };
  for (const Case& c : cases) {
    ks::ExactRational r = exactRational(c.x);
    mpz_class den;
    std::string d = c.den;
    if (d.rfind("2^", 0) == 0) {
      // Large denominators are written as "2^n" and built here; plain decimal text is parsed
      // below.
      mpz_ui_pow_ui(den.get_mpz_t(), 2, std::stoul(d.substr(2)));
    } else {
      den = mpz_class(d);
    }
    EXPECT_EQ(r.num, mpz_class(c.num)) << c.x;
    EXPECT_EQ(r.den, den) << c.x;
  }
}

TEST(ExactRational, AgreesWithGmpOnExtremes) {
  const double xs[] = {std::numeric_limits<double>::max(), -std::numeric_limits<double>::max(),
                       std::numeric_limits<double>::min(), std::numeric_limits<double>::denorm_min() * 12345,
                       1.0 / 3, -2.675, 1e300, 1e-300};
  for (double x : xs) {
    ks::ExactRational r = exactRational(x);
    mpq_class q(r.num, r.den);
    // GMP compares rationals correctly only in lowest terms, and building one from two integers
    // does not reduce it.
    q.canonicalize();
    EXPECT_EQ(q, mpq_class(x)) << x;
  }
}
