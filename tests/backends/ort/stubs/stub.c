/* Stands in for a vendor library: loads, exports one symbol, does nothing. */
int ks_stub_library(void) { return 0; }
