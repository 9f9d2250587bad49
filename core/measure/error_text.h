// The one rule by which a failure inside an attempt becomes the "error" text of its stats object.
#pragma once

#include <exception>
#include <string>

namespace ks {

// The failure's kind name and ": " (unless its text already begins with that name), then its text,
// with every file path cut to its last component.
std::string describeError(const std::exception& failure);
// The same for a failure caught as anything.
std::string describeError(const std::exception_ptr& failure);

// The kind name describeError puts in front: our own failure types by their class name, the general
// kinds by a fixed table (ArgumentError, StateError, FileSystemError, FormatError, TypeError, ...).
std::string failureKindName(const std::exception& failure);

}  // namespace ks
