#include "engine/pq_api.h"

#include <dlfcn.h>

#include <cstdlib>
#include <mutex>

namespace vel::engine {

const PqApi* LoadPqFrom(const char* library, std::string* why) {
  void* handle = ::dlopen(library, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    if (why) *why = std::string("cannot load libpq: ") + ::dlerror();
    return nullptr;
  }
  auto* api = new PqApi;
#define VEL_PQ_LOAD(name)                                                              \
  api->name = reinterpret_cast<decltype(api->name)>(::dlsym(handle, #name));         \
  if (!api->name) {                                                                   \
    if (why) *why = std::string(library) + " has no " #name " (libpq 14 or later is needed)"; \
    delete api;                                                                       \
    ::dlclose(handle);                                                                \
    return nullptr;                                                                   \
  }
  VEL_PQ_FUNCTIONS(VEL_PQ_LOAD)
#undef VEL_PQ_LOAD
  // The library stays loaded for the life of the process, as the answer does.
  return api;
}

const PqApi* Pq(std::string* why) {
  static std::mutex mutex;
  static const PqApi* loaded = nullptr;
  std::lock_guard<std::mutex> lock(mutex);
  if (!loaded) {
    const char* name = std::getenv("VEL_LIBPQ");
    loaded = LoadPqFrom(name && *name ? name : "libpq.so.5", why);
  }
  return loaded;
}

}  // namespace vel::engine
