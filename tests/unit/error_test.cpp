/*
 * Checks how an Error built with context() reports its chain: message() is the outermost text, and
 * report() lists the causes under "Caused by:", numbering them only when there are several.
 */
#include <gtest/gtest.h>

#include "common/error.h"

namespace kestrum {
namespace {

TEST(Error, ReportShowsTheChainOutermostFirst) {
  Error one("Failed to create tray icon");
  EXPECT_EQ(one.report(), "Failed to create tray icon");

  Error two = Error("access denied").context("Failed to create tray icon");
  EXPECT_EQ(two.message(), "Failed to create tray icon");
  EXPECT_EQ(two.report(), "Failed to create tray icon\n\nCaused by:\n    access denied");

  Error three = Error("root").context("middle").context("top");
  EXPECT_EQ(three.report(), "top\n\nCaused by:\n    0: middle\n    1: root");
  EXPECT_EQ(three.causes(), (std::vector<std::string>{"middle", "root"}));
}

}  // namespace
}  // namespace kestrum
