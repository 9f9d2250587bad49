// One model variant opened on one target, and the helpers every session user shares.
#pragma once

#include "backends/common/ks_backend.h"
#include "backends/common/ksjson.h"
#include "backends/ort/ort_api.h"
#include "backends/ort/target_def.h"

#include <cstdint>
#include <string>
#include <vector>

namespace ks_ort {

// An input tensor copied out of a caller's list.
struct TensorCopy {
  std::string name;
  int32_t dtype = 0;
  std::vector<int64_t> shape;
  std::vector<unsigned char> data;
};

struct Session {
  OrtSession* session = nullptr;  // owned
  std::string ep;
  std::string role;
  const TargetDef* target = nullptr;  // in the published target list; not owned
  std::string model_path;
  std::string variant_json;
  std::string options_json;
  bool preoptimized = false;
  std::vector<std::string> input_names;
  std::vector<std::string> output_names;
  std::vector<ONNXTensorElementDataType> input_types;
  std::vector<ONNXTensorElementDataType> output_types;
  std::vector<std::vector<int64_t>> input_shapes;
  std::vector<std::vector<int64_t>> output_shapes;
  // The first inputs the session ran, for the placement profile: zero-filled stand-ins cannot
  // always run (a model may need a minimum length).
  std::vector<TensorCopy> first_inputs;

  Session() = default;
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  ~Session();
};

// Creates the runtime session and reads the model's inputs and outputs. An empty optimized_out means none.
Session* open_session(const TargetDef& target, const std::string& model_path, const ksjson::Value& variant,
                      const ksjson::Value& options, bool preoptimized, const std::string& optimized_out);

// Wraps items [first, first + count) of the list as the session's inputs, in model input order, without copying.
// Throws "missing input <name>".
std::vector<ValuePtr> make_inputs(const Session& s, const ks_tensors* list, int first, int count);

// Keeps a copy of the model's inputs out of items [first, first + count) unless one is kept already.
void keep_first_inputs(Session& s, const ks_tensors* list, int first, int count);
// A list that views the copies, for reading only; valid while they live.
std::vector<ks_tensor> view_of(const std::vector<TensorCopy>& copies);

// Copies the values into a caller's list, naming item i names[i]; throws "unsupported output type".
void write_outputs(const std::vector<std::string>& names, const std::vector<OrtValue*>& values, ks_tensors* out);

// Pointers to the characters of each text, valid while the texts live.
std::vector<const char*> cstrs(const std::vector<std::string>& texts);

// The input/output description document.
std::string io_spec_json(const Session& s);

}  // namespace ks_ort
