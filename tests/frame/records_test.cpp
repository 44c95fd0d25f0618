// Loads each procedure module and reads the image-information record and the
// module record byte by byte through the pointers mcn_main returns.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "abi/tov_abi.h"

namespace {

// Copies the bytes out instead of casting the pointer, so a field can be read at any offset
// whatever its alignment and without breaking the aliasing rules. T must be trivially copyable,
// and its size decides how many bytes are read.
template <typename T>
T At(const void* base, int offset) {
  T v;
  std::memcpy(&v, static_cast<const char*>(base) + offset, sizeof v);
  return v;
}

struct ModuleCase {
  const char* file;
  const char* name;  // 8 bytes, blank-padded
};

class Records : public ::testing::TestWithParam<ModuleCase> {};

TEST_P(Records, AreByteExact) {
  const std::string path = std::string(TOV_MODULE_DIR) + "/" + GetParam().file;
  // RTLD_NOW resolves every symbol during the load, so an undefined function fails here with a
  // dlerror text rather than at a later call. RTLD_LOCAL keeps this module's mcn_main out of the
  // global symbol scope, as both modules export that name.
  void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(h, nullptr) << dlerror();
  auto mcn_main = reinterpret_cast<tov_mcn_main_fn>(dlsym(h, "mcn_main"));
  ASSERT_NE(mcn_main, nullptr);

  // mcn_main only keeps its arguments: a host object with nothing behind it
  // is enough.
  tov_pool_factory factory{};
  tov_host host{};
  host.pool_factory = &factory;
  const void* image = mcn_main(&host, reinterpret_cast<void*>(0x1234));
  ASSERT_NE(image, nullptr);

  const char* img = static_cast<const char*>(image);
  // The explicit length 24 takes in the two NULs after the 22 visible characters; without it the
  // string would stop at the first NUL.
  EXPECT_EQ(std::string(img, 24), std::string("TOV_Image_Information=\0\0", 24));
  EXPECT_EQ(At<uint32_t>(img, 24), 0xB0BDEBEDu);
  EXPECT_EQ(At<int32_t>(img, 28), 8);
  // Release "d.dd", NUL-padded to 6.
  EXPECT_TRUE(isdigit(img[32]) && img[33] == '.' && isdigit(img[34]) && isdigit(img[35]));
  EXPECT_EQ(img[36], 0);
  EXPECT_EQ(img[37], 0);
  // Build date: "Mon dd yyyy".
  EXPECT_EQ(std::strlen(img + 58), 11u);
  // The 11 date characters fill offsets 58 to 68 and their NUL sits at 69, so the zero filler
  // starts at 70.
  for (int i = 70; i < 88; ++i) EXPECT_EQ(img[i], 0) << i;
  // The pointer at 88 leads back into this same record, to the slot at 112 that holds the module
  // record's address; the slot after it, at 120, is null.
  EXPECT_EQ(At<const void*>(img, 88), img + 112);
  const char* notice = At<const char*>(img, 96);
  ASSERT_NE(notice, nullptr);
  EXPECT_GT(std::strlen(notice), 0u);
  EXPECT_EQ(std::string(img + 104, 8), std::string("001\0\0\0\0\0", 8));
  const char* rec = At<const char*>(img, 112);
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(At<const void*>(img, 120), nullptr);

  EXPECT_EQ(At<int16_t>(rec, 0), 0);
  EXPECT_EQ(At<int16_t>(rec, 2), -1);
  EXPECT_EQ(At<int32_t>(rec, 4), 1024);
  EXPECT_EQ(At<int32_t>(rec, 8), 1024);
  // All 8 bytes are compared, so a name padded with NULs instead of blanks fails.
  EXPECT_EQ(std::string(rec + 12, 8), GetParam().name);
  EXPECT_EQ(At<int32_t>(rec, 20), 0);
  EXPECT_NE(At<const void*>(rec, 24), nullptr);
  EXPECT_EQ(At<int32_t>(rec, 32), 3);
  EXPECT_EQ(At<int32_t>(rec, 36), 9683);
  // Offset 40 is passed over because its value depends on the module; ModuleCodesDiffer reads it.
  EXPECT_EQ(At<int32_t>(rec, 44), 15);
  using One = int (*)();
  // These calls run code inside the module, so they must come before dlclose.
  EXPECT_EQ(At<One>(rec, 48)(), 1);
  EXPECT_EQ(At<One>(rec, 64)(), 1);
  EXPECT_NE(At<const void*>(rec, 56), nullptr);
  EXPECT_EQ(At<int32_t>(rec, 72), 3);
  dlclose(h);
}

INSTANTIATE_TEST_SUITE_P(Modules, Records,
                         ::testing::Values(ModuleCase{"tovvelt.so", "tovvelt "},
                                           ModuleCase{"gantor.so", "gantor  "}));

// The modules differ in the value at offset 40.
TEST(Records, ModuleCodesDiffer) {
  int32_t codes[2];
  const char* files[2] = {"tovvelt.so", "gantor.so"};
  for (int i = 0; i < 2; ++i) {
    void* h = dlopen((std::string(TOV_MODULE_DIR) + "/" + files[i]).c_str(), RTLD_NOW);
    ASSERT_NE(h, nullptr);
    tov_pool_factory f{};
    tov_host host{};
    host.pool_factory = &f;
    auto mcn_main = reinterpret_cast<tov_mcn_main_fn>(dlsym(h, "mcn_main"));
    const char* img = static_cast<const char*>(mcn_main(&host, nullptr));
    // Follows the slot at 112 to the module record and copies the number out, so the comparison
    // after both modules are closed touches none of their memory.
    codes[i] = At<int32_t>(At<const char*>(img, 112), 40);
    dlclose(h);
  }
  EXPECT_NE(codes[0], codes[1]);
}

}  // namespace
