// Python's round(x, n) for the figures a record stores.
#pragma once

namespace ks {

double recordRound(double x, int ndigits);

}  // namespace ks
