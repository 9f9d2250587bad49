#include "core/stats/py_round.h"

#include <gmpxx.h>

#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "core/json/exact_rational.h"

namespace ks {

double pyRound(double x, int ndigits) {
  if (ndigits < 0) throw std::invalid_argument("pyRound: ndigits must not be negative");
  if (!std::isfinite(x) || x == 0.0) return x;
  // Past this many digits every double is its own rounding (Python returns x as well).
  if (ndigits > 323) return x;
  const ExactRational exact = exactRational(x);
  mpz_class scale;
  mpz_ui_pow_ui(scale.get_mpz_t(), 10, static_cast<unsigned long>(ndigits));
  const mpz_class s = exact.num * scale;
  const mpz_class& den = exact.den;
  mpz_class q;
  mpz_tdiv_q(q.get_mpz_t(), s.get_mpz_t(), den.get_mpz_t());
  const mpz_class r = abs(s - q * den);
  const int c = cmp(2 * r, den);
  if (c > 0 || (c == 0 && mpz_odd_p(q.get_mpz_t()))) q += sgn(s);
  if (q == 0) return std::copysign(0.0, x);
  // strtod rounds the decimal text correctly, as Python's own conversion does.
  const std::string text = q.get_str() + "e-" + std::to_string(ndigits);
  return std::strtod(text.c_str(), nullptr);
}

}  // namespace ks
