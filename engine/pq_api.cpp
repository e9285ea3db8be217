/*
 * Loads libpq at run time through dlopen and hands out one table of its functions: LoadPqFrom
 * builds a table from a given library, and Pq keeps the first table that loads for the rest of the
 * process, retrying on each call until one does.
 */
#include "engine/pq_api.h"

#include <dlfcn.h>

#include <cstdlib>
#include <mutex>

namespace vel::engine {

std::unique_ptr<const PqApi> LoadPqFrom(const char* library, std::string* why) {
  // RTLD_NOW resolves every symbol at load, so a library with broken dependencies fails here
  // rather than at some later call; RTLD_LOCAL keeps its symbols out of the global namespace.
  void* handle = ::dlopen(library, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    if (why) *why = std::string("cannot load libpq: ") + ::dlerror();
    return nullptr;
  }
  auto api = std::make_unique<PqApi>();
#define VEL_PQ_LOAD(name)                                                                     \
  api->name = reinterpret_cast<decltype(api->name)>(::dlsym(handle, #name));                \
  if (!api->name) {                                                                          \
    if (why) *why = std::string(library) + " has no " #name " (libpq 14 or later is needed)"; \
    ::dlclose(handle);                                                                       \
    return nullptr;                                                                          \
  }
  // Expands to one dlsym lookup per name in VEL_PQ_FUNCTIONS; the first missing name closes the
  // library and answers null.
  VEL_PQ_FUNCTIONS(VEL_PQ_LOAD)
#undef VEL_PQ_LOAD
  return api;
}

const PqApi* Pq(std::string* why) {
  static std::mutex mutex;
  // Never freed: the connection's own end at exit still calls libpq.
  static const PqApi* loaded = nullptr;
  std::lock_guard<std::mutex> lock(mutex);
  if (!loaded) {
    const char* name = std::getenv("VEL_LIBPQ");
    // An unset or empty VEL_LIBPQ falls back to libpq.so.5; a failed load leaves `loaded` null, so
    // the next call tries again.
    loaded = LoadPqFrom(name && *name ? name : "libpq.so.5", why).release();
  }
  return loaded;
}

}  // namespace vel::engine
