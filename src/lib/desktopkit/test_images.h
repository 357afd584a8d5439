// Test support: generated pictures for the matcher and the screen-image nodes. A logo is black with thin
// coloured shapes, so that it correlates poorly with anything but itself; scenes are mid-grey with
// distractor shapes. Not part of the robot.
#pragma once

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "lib/codec/codec.h"
#include "platform/screen.h"

namespace kv::lib::desktopkit::testing {

// A logo of w x h pixels (blue, green, red); `variant` changes its shapes.
inline cv::Mat Logo(int w = 100, int h = 80, int variant = 0) {
  cv::Mat m(h, w, CV_8UC3, cv::Scalar(0, 0, 0));
  cv::rectangle(m, cv::Rect(w / 10, h / 10, w / 3, h / 3), cv::Scalar(0, 200 - variant * 60, 255), 3);
  cv::circle(m, cv::Point(w * 2 / 3, h / 2), std::min(w, h) / 5 + variant * 3, cv::Scalar(255, 60, 0), 3);
  cv::line(m, cv::Point(0, h - 1), cv::Point(w / 2, h / 2 + variant * 5), cv::Scalar(40, 255, 40), 3);
  cv::putText(m, variant == 0 ? "K7" : "Q2", cv::Point(w / 8, h * 9 / 10), cv::FONT_HERSHEY_SIMPLEX, h / 80.0,
              cv::Scalar(255, 255, 255), 2);
  return m;
}

// A grey w x h scene with distractors away from the corner regions.
inline cv::Mat Scene(int w = 640, int h = 480) {
  cv::Mat m(h, w, CV_8UC3, cv::Scalar(128, 128, 128));
  cv::circle(m, cv::Point(w - 60, h - 60), 30, cv::Scalar(0, 0, 200), -1);
  cv::rectangle(m, cv::Rect(20, h - 70, 50, 40), cv::Scalar(200, 200, 0), -1);
  return m;
}

// Copies `part` into `scene` with its top-left corner at (x, y), clipped to the scene.
inline void Place(cv::Mat& scene, const cv::Mat& part, int x, int y) {
  cv::Rect dst = cv::Rect(x, y, part.cols, part.rows) & cv::Rect(0, 0, scene.cols, scene.rows);
  if (dst.area() == 0) return;
  part(cv::Rect(dst.x - x, dst.y - y, dst.width, dst.height)).copyTo(scene(dst));
}

inline cv::Mat Scaled(const cv::Mat& m, double scale) {
  cv::Mat out;
  cv::resize(m, out, cv::Size(), scale, scale, scale < 1 ? cv::INTER_AREA : cv::INTER_LINEAR);
  return out;
}

inline platform::RgbaImage ToRgba(const cv::Mat& bgr) {
  cv::Mat rgba;
  cv::cvtColor(bgr, rgba, cv::COLOR_BGR2RGBA);
  platform::RgbaImage out{rgba.cols, rgba.rows, {}};
  out.pixels.assign(rgba.data, rgba.data + rgba.total() * 4);
  return out;
}

inline std::string Encode(const cv::Mat& m, const std::string& ext = ".png") {
  std::vector<uchar> buf;
  cv::imencode(ext, m, buf);
  return std::string(buf.begin(), buf.end());
}

inline std::string Base64Png(const cv::Mat& m) { return codec::Base64Encode(Encode(m)); }

}  // namespace kv::lib::desktopkit::testing
