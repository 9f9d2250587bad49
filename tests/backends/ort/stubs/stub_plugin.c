/* A provider plugin the runtime accepts: the two entry points, and no factories. */
#include <stddef.h>

typedef struct OrtStatus OrtStatus;

__attribute__((visibility("default"))) OrtStatus* CreateEpFactories(const char* name, const void* api_base,
                                                                    const void* logger, void** factories,
                                                                    size_t max_factories, size_t* num_factories) {
  (void)name;
  (void)api_base;
  (void)logger;
  (void)factories;
  (void)max_factories;
  *num_factories = 0;
  return NULL;
}

__attribute__((visibility("default"))) OrtStatus* ReleaseEpFactory(void* factory) {
  (void)factory;
  return NULL;
}
