// Runs the plugin registration pass in a fresh process, as discovery would, and prints what it did.
// Steps in argument order: -c JSON (configure), -r (registration pass), -d (discovery), -p (print state),
// -s VARIANT OPTIONS (open and close a session on "cpu"), -M RUN (print the cache memo of a run).
#include "backends/common/ks_backend.h"
#include "backends/common/ksjson.h"
#include "backends/ort/discovery.h"
#include "backends/ort/plugin_eps.h"

#include <link.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

namespace {

int collect(struct dl_phdr_info* info, size_t, void* data) {
  auto* w = static_cast<ksjson::Writer*>(data);
  if (info->dlpi_name && *info->dlpi_name) {
    w->str(info->dlpi_name);
  }
  return 0;
}

void print() {
  ksjson::Writer w('{');
  w.key("summary");
  w.str(ks_ort::plugin_eps_json());
  w.key("options");
  w.open('{');
  for (const auto& [name, opts] : ks_ort::plugin_provider_options()) {
    w.key(name);
    w.open('{');
    for (const auto& [k, v] : opts) {
      w.key(k);
      w.str(v);
    }
    w.close('}');
  }
  w.close('}');
  w.key("loaded");
  w.open('[');
  dl_iterate_phdr(collect, &w);
  w.close(']');
  char* versions = ks_backend_versions();
  w.key("versions");
  w.raw(versions);
  ks_free(versions);
  w.close('}');
  std::printf("%s\n", w.out.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  try {
    for (int i = 1; i < argc; ++i) {
      if (!std::strcmp(argv[i], "-c") && i + 1 < argc)
        ks_ort_configure(argv[++i]);
      else if (!std::strcmp(argv[i], "-r"))
        ks_ort::register_plugin_eps();
      else if (!std::strcmp(argv[i], "-d"))
        ks_ort::targets();
      else if (!std::strcmp(argv[i], "-p"))
        print();
      else if (!std::strcmp(argv[i], "-s") && i + 2 < argc) {
        char* err = nullptr;
        void* s = ks_session_open("cpu", argv[i + 1], argv[i + 2], &err);
        i += 2;
        if (!s) {
          std::fprintf(stderr, "plugin_probe: %s\n", err ? err : "open failed");
          return 1;
        }
        ks_session_close(s);
      } else if (!std::strcmp(argv[i], "-M") && i + 1 < argc) {
        char* memo = ks_ort_cache_memo(argv[++i]);
        std::printf("%s\n", memo);
        ks_free(memo);
      }
      else
        return 2;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "plugin_probe: %s\n", e.what());
    return 1;
  }
  return 0;
}
