// Downloads what a missing set lists from the component endpoint, verifies every object against the
// component table and unpacks it into the store; downloads resume where they stopped.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/components/component_store.h"
#include "core/components/missing_set.h"
#include "core/http/fetch_failure.h"
#include "core/http/resumable_download.h"

namespace ks {

class ComponentFetcher {
 public:
  ComponentFetcher(const ComponentStore& store, std::string baseUrl, FetchSettings settings = {});

  // Every file of the set in place, or a FetchFailure. Takes the store lock unless `held` (the store's
  // lock, already taken by the caller) is given. `progress` gets (bytes done, bytes total), one call at a time.
  void fetch(const MissingSet& missing, const ByteProgress& progress, const StoreLock* held = nullptr);

  // One resumable download of `url` to `destination` (its folder created); no lock, no space check.
  void fetchFile(const std::string& url, int64_t length, const std::filesystem::path& destination,
                 const std::function<bool(const std::filesystem::path&)>& isComplete, const ByteProgress& progress);

  // Stops a running fetch or fetchFile (from another thread); it ends with FetchCancelled.
  void cancel() { signals_.cancelled = true; }

  const FetchSettings& settings() const { return settings_; }

 private:
  void checkSpace(const MissingSet& missing) const;
  void run(const MissingSet& missing, const ByteProgress& progress);

  const ComponentStore& store_;
  std::string baseUrl_;
  FetchSettings settings_;
  FetchSignals signals_;
};

// Unpacks one downloaded object to `destination` beside it, verified against the component's digest.
void unpackObject(const std::filesystem::path& part, const std::filesystem::path& destination, const Component& component,
                  const std::string& name);

}  // namespace ks
