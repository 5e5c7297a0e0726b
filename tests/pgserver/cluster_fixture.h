#pragma once
// The cluster root tests' folders: the data root inside the test's folder
// and a stand-in for the machine-wide fallback.
#include <string>

#include <gtest/gtest.h>

#include "support/helpers.h"
#include "support/temp_dir_test.h"

namespace velmora::pgserver {

class ClusterRootTest : public testing::TempDirTest {
 protected:
  std::string Fallback() const { return testing::JoinNative(temp_dir(), "programdata/velmora/POSTGRES"); }
};

}  // namespace velmora::pgserver
