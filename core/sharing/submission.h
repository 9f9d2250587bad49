// The shared form of a result record: whitelisted keys only, scrubbed of paths and names, sealed
// with the SHA-256 of its canonical JSON text.
#pragma once

#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.h"

namespace ks {

inline constexpr const char* kSubmissionSchema = "kestrum.submission/1";

// The submission of `record` for the machine identity {"machine_id", "scheme"}. Reads the process
// environment and host name for scrubbing; writes nothing. Throws JsonTypeError when "entries" or
// "targets" is not a list, an entry is not an object, or a box role's "cards"/"attempts" is not a list.
Json buildSubmission(const Json& record, const Json& identity);

// Lower-case hex SHA-256 of canonicalJson(object).
std::string payloadDigest(const Json& object);

// Why the record must not be shared, or nothing when it may be.
std::optional<std::string> notQueuedBecause(const Json& record, const std::filesystem::path& dataDir);

// "YYYY-MM-DDTHH:MM:SSZ" from a local "YYYY-MM-DDTHH:MM:SS+HH:MM" (colon optional); null otherwise.
Json utcFromCreated(const Json& value);

// The keys of `source` named in `keys`, in that order; an empty object when it is not an object.
Json _pick(const Json& source, const std::vector<std::string_view>& keys);

// The whitelisted box block (null when not an object) and runtimes block (null stays null).
Json _box(const Json& value);
Json _runtimes(const Json& value);

}  // namespace ks
