#include "core/results/record_round.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/json/exact_rational.h"

namespace ks {

// Half to even on the exact binary value, then the nearest double to the decimal result.
double recordRound(double x, int ndigits) {
  if (!std::isfinite(x) || x == 0.0 || ndigits < 0 || ndigits > 323) return x;
  const ExactRational r = exactRational(x);
  mpz_class scale;
  mpz_ui_pow_ui(scale.get_mpz_t(), 10, static_cast<unsigned long>(ndigits));
  const mpz_class s = r.num * scale;
  mpz_class q, rem;
  mpz_tdiv_qr(q.get_mpz_t(), rem.get_mpz_t(), s.get_mpz_t(), r.den.get_mpz_t());
  const int c = cmp(2 * abs(rem), r.den);
  if (c > 0 || (c == 0 && mpz_odd_p(q.get_mpz_t()))) q += sgn(s);
  if (q == 0) return std::copysign(0.0, x);
  const std::string text = q.get_str() + "e-" + std::to_string(ndigits);
  return std::strtod(text.c_str(), nullptr);
}

}  // namespace ks
