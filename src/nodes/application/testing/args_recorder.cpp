// Test support: writes its arguments after the first, one per line, into the file named by the first, so a
// test can see exactly which arguments a started program received. Not part of the robot.
#include <cstdio>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::ofstream out(std::string(argv[1]) + ".tmp");
  out << (argc - 2) << "\n";
  for (int i = 2; i < argc; ++i) out << "[" << argv[i] << "]\n";
  out.close();
  // Appears complete or not at all.
  std::rename((std::string(argv[1]) + ".tmp").c_str(), argv[1]);
  return 0;
}
