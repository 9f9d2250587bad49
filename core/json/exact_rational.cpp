#include "core/json/exact_rational.h"

#include <cstdint>
#include <cstring>

namespace ks {

ExactRational exactRational(double x) {
  uint64_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  const uint64_t biased = (bits >> 52) & 0x7FF;
  const uint64_t fraction = bits & ((uint64_t{1} << 52) - 1);
  const uint64_t significand = biased != 0 ? fraction + (uint64_t{1} << 52) : fraction;
  const long power = biased != 0 ? static_cast<long>(biased) - 1075 : -1074;

  ExactRational r;
  // mpz's unsigned long is 64 bits on the targets we build for; the significand has at most 53.
  static_assert(sizeof(unsigned long) == 8);
  r.num = static_cast<unsigned long>(significand);
  if (power < 0) {
    r.den = 1;
    mpz_mul_2exp(r.den.get_mpz_t(), r.den.get_mpz_t(), static_cast<mp_bitcnt_t>(-power));
  } else {
    mpz_mul_2exp(r.num.get_mpz_t(), r.num.get_mpz_t(), static_cast<mp_bitcnt_t>(power));
    r.den = 1;
  }
  if (bits >> 63) r.num = -r.num;
  return r;
}

}  // namespace ks
