// tempfiles.cpp - the temporary files of outputs being written, kept where a
// signal handler can reach them.
//
// A writer registers its hidden temporary file when it creates it and
// forgets it once the file is renamed over the data set or dropped. When the
// process is stopped at once (a second Ctrl-C), RemoveTemporaryFilesNow()
// unlinks every registered file from inside the signal handler, so no
// half-written output is left behind. The table is a fixed array of atomic
// pointers: registering and forgetting never block, and the handler, which
// interrupts the one thread that changes the table, sees each slot either
// holding a live path or empty.
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "host/dataset/dataset.h"
#include "host/dataset/dataset_int.h"

namespace tov::host {

namespace {

constexpr int kSlots = 256;
std::atomic<char*> g_files[kSlots];

}  // namespace

void detail::RegisterTempFile(const std::string& path) noexcept {
  char* copy = strdup(path.c_str());
  if (copy == nullptr) return;  // only the stale-file sweep will find it then
  for (std::atomic<char*>& slot : g_files) {
    char* expected = nullptr;
    if (slot.compare_exchange_strong(expected, copy)) return;
  }
  std::free(copy);
}

void detail::ForgetTempFile(const std::string& path) noexcept {
  for (std::atomic<char*>& slot : g_files) {
    char* p = slot.load();
    if (p != nullptr && path == p) {
      // Emptied before it is freed: the handler never reads a freed path.
      slot.store(nullptr);
      std::free(p);
      return;
    }
  }
}

void RemoveTemporaryFilesNow() noexcept {
  for (std::atomic<char*>& slot : g_files) {
    const char* p = slot.load();
    if (p != nullptr) unlink(p);
  }
}

}  // namespace tov::host
