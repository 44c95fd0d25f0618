// Runs a fuzz harness on every file of the folders (or the files) named on
// the command line, in name order: the corpus replay of `make test`. Exits 0
// when every input passed; a broken invariant aborts with its message.
// `--part K/N` first replays only the Kth of N interleaved shares of the
// inputs (the 1st, N+1st, ... for K = 1), so that the shares of a large
// corpus run side by side.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  std::vector<fs::path> inputs;
  long part = 1, parts = 1;
  int first = 1;
  if (argc > 2 && std::string(argv[1]) == "--part") {
    char* end = nullptr;
    part = std::strtol(argv[2], &end, 10);
    parts = *end == '/' ? std::strtol(end + 1, &end, 10) : 0;
    if (*end != '\0' || parts < 1 || part < 1 || part > parts) {
      std::fprintf(stderr, "--part wants K/N with 1 <= K <= N, not %s\n", argv[2]);
      return 2;
    }
    first = 3;
  }
  for (int i = first; i < argc; ++i) {
    const fs::path p = argv[i];
    if (fs::is_directory(p)) {
      for (const auto& e : fs::directory_iterator(p))
        if (e.is_regular_file()) inputs.push_back(e.path());
    } else {
      inputs.push_back(p);
    }
  }
  std::sort(inputs.begin(), inputs.end());
  if (parts > 1) {
    std::vector<fs::path> share;
    for (std::size_t i = static_cast<std::size_t>(part - 1); i < inputs.size();
         i += static_cast<std::size_t>(parts))
      share.push_back(inputs[i]);
    inputs.swap(share);
  }
  if (inputs.empty()) {
    std::fprintf(stderr, "no inputs to replay\n");
    return 1;
  }
  for (const fs::path& p : inputs) {
    std::ifstream in(p, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::fprintf(stderr, "%s\n", p.filename().c_str());
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  }
  std::fprintf(stderr, "%zu inputs passed\n", inputs.size());
  return 0;
}
