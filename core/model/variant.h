// One model file of a workload in one format and precision.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ks {

struct Variant {
  std::string format;     // the model format a backend loads: "onnx", "cublaslt", ...
  std::string precision;  // the ladder label: fp32, fp16, a8w8, ...
  std::filesystem::path path;
  std::string id;
  std::optional<std::string> quant;
  std::optional<int64_t> bytes;
  std::optional<std::string> sha256;
  std::string act = "fp32";
  std::string weights = "fp32";
  std::string recipe;
  std::string division = "standard";
  bool validated = true;
  std::vector<std::string> inputs;
  std::vector<std::string> outputs;
  std::optional<std::string> dataSha256;  // digest of the ONNX external data file
  std::optional<bool> allowed;            // the load policy's answer; absent without a policy

  // format "-" precision
  std::string tag() const { return format + "-" + precision; }
  // "<path>.data" for an onnx variant that declares a data digest or has that file on disk.
  std::optional<std::filesystem::path> dataPath() const;
  // The path names an existing file-system entry of any type.
  bool exists() const;
  // The policy's answer when there was one, else whether the file exists.
  bool mayRun() const { return allowed ? *allowed : exists(); }
  std::string toString() const { return "Variant(" + id + ")"; }

  // Identity is the id alone.
  bool operator==(const Variant& other) const { return id == other.id; }
};

struct LegacyFormat {
  std::string tag;
  std::string act;
  std::string weights;
  std::string scale;
};

// How a variant without an "id" key is named and typed.
LegacyFormat legacyFormat(const std::string& format, const std::string& precision,
                          const std::optional<std::string>& quant);

}  // namespace ks

template <>
struct std::hash<ks::Variant> {
  size_t operator()(const ks::Variant& v) const noexcept { return std::hash<std::string>{}(v.id); }
};
