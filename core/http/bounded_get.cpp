/*
 * Runs one blocking GET and gathers its body through a callback. Three bounds work together: the
 * callback stops an oversized body, the stall watch ends a silent or cancelled transfer, and
 * libcurl's own time-out caps the whole request.
 */
#include "core/http/bounded_get.h"

#include "core/http/curl_easy.h"

namespace ks {

namespace {

// State of one transfer. libcurl holds raw pointers to it and to its watch, so it must stay in
// place until the transfer ends.
struct Reading {
  explicit Reading(const BoundedGet& bounds) : bounds(bounds), watch(bounds.timeout) {}

  CURL* curl = nullptr;
  const BoundedGet& bounds;
  StallWatch watch;
  std::string body;
  size_t received = 0;
  bool over = false;
};

size_t onBody(char* data, size_t size, size_t n, void* user) {
  auto* r = static_cast<Reading*>(user);
  r->watch.touch();
  r->received += size * n;
  // Bytes count whatever the status, so a long error page fails too. With a limit of 10, ten bytes
  // pass and an eleventh fails.
  if (r->received > r->bounds.limit) {
    r->over = true;
    // Taking fewer bytes than offered makes libcurl abort the transfer.
    return 0;
  }
  long status = 0;
  curl_easy_getinfo(r->curl, CURLINFO_RESPONSE_CODE, &status);
  if (status == 200) r->body.append(data, size * n);  // any other answer is read and dropped
  return size * n;
}

}  // namespace

std::optional<std::string> boundedGet(const std::string& url, const BoundedGet& bounds) {
  if (bounds.cancel && bounds.cancel->load()) return std::nullopt;
  CurlEasy curl = makeCurlEasy();
  if (!curl) return std::nullopt;
  Reading r(bounds);
  r.watch.cancel = bounds.cancel;
  r.curl = curl.get();
  setOneShotOptions(curl.get(), url, bounds.userAgent.c_str(), bounds.timeout);
  const auto total = bounds.total.value_or(bounds.timeout);
  // libcurl reads a time-out of 0 as no limit, so it must not get that far.
  if (total.count() <= 0) return std::nullopt;
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS, static_cast<long>(total.count()));
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &r);
  watchStalls(curl.get(), r.watch);
  if (curl_easy_perform(curl.get()) != CURLE_OK || r.over) return std::nullopt;
  long status = 0;
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
  if (status != 200) return std::nullopt;
  return std::move(r.body);
}

}  // namespace ks
