// A shared object that is no procedure module and must never be loaded by a
// step whose procedure name points outside the module folders: loading it
// runs its constructor, which leaves the file named by TOV_TEST_MARKER.
#include <cstdio>
#include <cstdlib>

namespace {

__attribute__((constructor)) void LeaveMarker() {
  const char* marker = std::getenv("TOV_TEST_MARKER");
  if (marker == nullptr) return;
  if (std::FILE* f = std::fopen(marker, "w")) {
    std::fputs("loaded\n", f);
    std::fclose(f);
  }
}

}  // namespace
