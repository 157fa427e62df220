// corvane-pngpack: builds a picture pack (pngs.sys) from the PNG files of a folder.
//
//   corvane-pngpack <output file> <picture folder>
//
// Every *.png file directly in the folder goes into the pack under its file name, in
// name order. The output is replaced whole: a reader sees the old pack or the new one.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <strings.h>

#include "plinth/filewrite.h"
#include "pngpack_writer.h"

namespace fs = std::filesystem;

namespace {

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFileReplacing(const fs::path& path, const std::string& bytes) {
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  if (const int error = plinth::ReplaceFileContent(path.string(), bytes))
    throw std::runtime_error(plinth::WriteFailureText(path.string(), error));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: corvane-pngpack <output file> <picture folder>\n";
    return 2;
  }
  try {
    const fs::path output = argv[1];
    const fs::path folder = argv[2];
    std::vector<fs::path> files;
    for (const fs::directory_entry& e : fs::directory_iterator(folder)) {
      const std::string ext = e.path().extension().string();
      if (e.is_regular_file() && strcasecmp(ext.c_str(), ".png") == 0) files.push_back(e.path());
    }
    std::sort(files.begin(), files.end());
    std::vector<pngpack::TPackPicture> pictures;
    for (const fs::path& f : files) {
      std::string bytes = ReadFile(f);
      if (!pngpack::IsPngFile(bytes)) throw std::runtime_error(f.string() + " is not a PNG file");
      pictures.push_back({f.filename().string(), std::move(bytes)});
    }
    WriteFileReplacing(output, pngpack::BuildPackFile(pictures));
    std::cout << "corvane-pngpack: " << pictures.size() << " pictures into " << output.string() << "\n";
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "corvane-pngpack: " << e.what() << "\n";
    return 1;
  }
}
