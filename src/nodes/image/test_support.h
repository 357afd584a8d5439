// Test support for the image nodes: a private display with a known grey backdrop, pictures shown on it,
// and nodes built from JSON configurations. Not part of the robot.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "json/decode.h"
#include "lib/desktopkit/test_images.h"
#include "platform/screen_testing.h"
#include "runtime/node.h"

namespace kv::nodes::image::testing {

inline constexpr int kScreenWidth = 400;
inline constexpr int kScreenHeight = 300;

// Shows `picture` at (x, y) and waits until the screen shows it.
inline std::unique_ptr<platform::testing::ShownPicture> ShowAt(const cv::Mat& picture, int x, int y) {
  auto rgba = lib::desktopkit::testing::ToRgba(picture);
  auto shown = platform::testing::ShownPicture::Show(rgba, x, y);
  EXPECT_TRUE(shown) << shown.error().text;
  if (!shown) return nullptr;
  EXPECT_TRUE(platform::testing::WaitUntilShown(rgba, x, y));
  return std::move(*shown);
}

// A backdrop over the whole screen of sparse bright dots on black. A template shrunk to a few pixels is
// nearly uniform and correlates well with any uniform area, at every scale the search tries; against
// sparse dots nothing but the real picture scores near the thresholds.
inline cv::Mat Backdrop() {
  cv::Mat m(kScreenHeight, kScreenWidth, CV_8UC3, cv::Scalar(0, 0, 0));
  cv::RNG rng(20261216);
  for (int y = 0; y < m.rows; ++y) {
    for (int x = 0; x < m.cols; ++x) {
      auto& p = m.at<cv::Vec3b>(y, x);
      for (int c = 0; c < 3; ++c) p[c] = rng.uniform(0, 5) == 0 ? 255 : 0;
    }
  }
  return m;
}

inline std::unique_ptr<platform::testing::ShownPicture> ShowBackdrop() { return ShowAt(Backdrop(), 0, 0); }

template <class N, class Config>
std::unique_ptr<N> MakeNode(const nlohmann::json& config) {
  Config rec{};
  auto ok = json::Decode(config, rec);
  EXPECT_TRUE(ok) << ok.error().text;
  return std::make_unique<N>(std::move(rec));
}

inline nlohmann::json Var(const std::string& name, const std::string& scope = "Message") {
  return {{"Name", name}, {"Scope", scope}};
}

// "code|message" of a failure, "none" for no output, else the output message.
inline std::string Summary(const runtime::Outcome<runtime::Output>& out) {
  if (!out) return out.error().Code + "|" + out.error().Message;
  if (out->is_none()) return "none";
  if (auto* s = std::get_if<std::string>(&out->value)) return *s;
  return "list";
}

}  // namespace kv::nodes::image::testing
