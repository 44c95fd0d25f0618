// test_util.h - a scratch directory per test, file helpers, and reading a
// whole data set.
#ifndef TOV_TESTS_DATASET_TEST_UTIL_H
#define TOV_TESTS_DATASET_TEST_UTIL_H

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host/dataset/dataset.h"

namespace tov::host::testing {

// A fresh directory for each test, removed afterwards.
class ScratchDir : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tov-dataset-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string PathOf(const std::string& name) const { return dir_ + "/" + name; }

  void WriteFile(const std::string& name, const std::string& bytes) const {
    std::ofstream out(PathOf(name), std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << name;
  }

  std::string ReadFile(const std::string& name) const {
    std::ifstream in(PathOf(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // Every entry of the directory, hidden ones included, sorted.
  std::vector<std::string> Listing() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir_))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string dir_;
};

inline Variable Num(const std::string& name, const std::string& label = "") {
  Variable v;
  v.name = name;
  v.type = VarType::Numeric;
  v.length = 8;
  v.label = label;
  return v;
}

inline Variable Chr(const std::string& name, int length, const std::string& label = "") {
  Variable v;
  v.name = name;
  v.type = VarType::Character;
  v.length = length;
  v.label = label;
  return v;
}

inline Field N(double x) {
  Field f;
  f.number = x;
  return f;
}

inline Field T(const std::string& text) {
  Field f;
  f.text = text;
  return f;
}

// Reads every row; fails the test on a read error.
inline std::vector<Row> ReadAll(DataSetReader& r) {
  std::vector<Row> rows;
  Row row;
  ReadStatus s;
  while ((s = r.Next(row)) == ReadStatus::Row) rows.push_back(row);
  EXPECT_EQ(s, ReadStatus::End) << r.ErrorText();
  EXPECT_EQ(r.Next(row), s) << "a finished reader must stay finished";
  return rows;
}

// Same bits: tells -0 from 0 and keeps NaN payloads apart.
inline bool SameBits(double a, double b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

}  // namespace tov::host::testing

#endif
