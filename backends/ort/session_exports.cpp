// Exports that open, describe, run and close sessions.
#include "backends/common/ks_backend.h"
#include "backends/common/ksjson.h"
#include "backends/ort/discovery.h"
#include "backends/ort/interop.h"
#include "backends/ort/model_cache.h"
#include "backends/ort/session.h"

#include <exception>
#include <string>

extern "C" {

// The target and both JSON texts are checked before load_with_cache, so a bad argument is reported
// without loading a model. A null options_json counts as "{}". The caller owns the returned handle
// and gives it back through ks_session_close.
void* ks_session_open(const char* target_key, const char* variant_json, const char* options_json, char** err) {
  return ksc::guarded(err, static_cast<void*>(nullptr), {}, [&]() -> void* {
    const std::string key = target_key ? target_key : "";
    const ks_ort::TargetDef* target = ks_ort::find_target(key);
    if (!target) {
      ks_ort::set_err(err, "unknown target " + key);
      return nullptr;
    }
    bool variant_ok = false, options_ok = false;
    ksjson::Value variant = ksjson::parse(variant_json, &variant_ok);
    ksjson::Value options = ksjson::parse(options_json ? options_json : "{}", &options_ok);
    if (!variant_ok) {
      ks_ort::set_err(err, "malformed variant JSON");
      return nullptr;
    }
    if (!options_ok) {
      ks_ort::set_err(err, "malformed options JSON");
      return nullptr;
    }
    ks_ort::Session* s = ks_ort::load_with_cache(*target, variant, options);
    // open_session leaves these two texts empty. They keep the caller's wording, with the same
    // "{}" default that was parsed above.
    s->variant_json = variant_json;
    s->options_json = options_json ? options_json : "{}";
    return s;
  });
}

// out_json is assigned only once the text is complete, so it keeps its old value on KS_ERROR.
int ks_session_io_spec(void* session, char** out_json) {
  try {
    *out_json = ks_ort::dup(ks_ort::io_spec_json(*static_cast<ks_ort::Session*>(session)));
    return KS_OK;
  } catch (const std::exception&) {
    return KS_ERROR;  // memory exhausted
  }
}

int ks_session_predict(void* session, const ks_tensors* inputs, ks_tensors* outputs, char** err) {
  // Cleared before anything can fail, so the cleanup at the end finds an empty list when the error
  // comes before write_outputs.
  outputs->count = 0;
  outputs->items = nullptr;
  return ksc::guarded(err, static_cast<int>(KS_ERROR), {}, [&] {
    auto& s = *static_cast<ks_ort::Session*>(session);
    const OrtApi& api = ks_ort::ort();
    std::vector<ks_ort::ValuePtr> values = ks_ort::make_inputs(s, inputs, 0, inputs ? inputs->count : 0);
    // Comes after make_inputs, which throws on a missing or malformed input, so a list that fails
    // those checks is not kept. It comes before Run, so inputs are kept even if the run fails.
    ks_ort::keep_first_inputs(s, inputs, 0, inputs ? inputs->count : 0);
    std::vector<const OrtValue*> in;
    for (const auto& v : values) in.push_back(v.get());
    const auto in_names = ks_ort::cstrs(s.input_names);
    const auto out_names = ks_ort::cstrs(s.output_names);
    // Null entries ask the runtime to allocate the outputs itself, which makes this function
    // responsible for releasing them.
    std::vector<OrtValue*> out(s.output_names.size(), nullptr);
    // Declared before Run so that the values are released on every way out, including a throw from
    // check or write_outputs. By then write_outputs has copied what the caller needs.
    struct Release {
      std::vector<OrtValue*>& v;
      ~Release() {
        for (OrtValue* p : v)
          if (p) ks_ort::ort().ReleaseValue(p);
      }
    } release{out};
    ks_ort::check(api.Run(s.session, nullptr, in_names.data(), in.data(), in.size(), out_names.data(),
                          out_names.size(), out.data()));
    ks_ort::write_outputs(s.output_names, out, outputs);
    return static_cast<int>(KS_OK);
  }, [&]() noexcept {
    // The fields are reset after freeing so that the caller is not left with pointers to released
    // tensors.
    ks_tensors_free(outputs, 0);
    outputs->items = nullptr;
    outputs->count = 0;
  });
}

// Deleting a null handle does nothing; otherwise the destructor also releases the runtime session.
void ks_session_close(void* session) { delete static_cast<ks_ort::Session*>(session); }

}  // extern "C"
