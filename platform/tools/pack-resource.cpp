// Packs a resource at build time: "ziP", the byte 1, then a zlib stream of the content.
//   dorvane-pack-resource INPUT OUTPUT
#include <zlib.h>

#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

int main(int argc, char** argv) {
  if (argc != 3) return std::cerr << "usage: dorvane-pack-resource INPUT OUTPUT\n", 2;
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) return std::cerr << "cannot read " << argv[1] << "\n", 1;
  std::ostringstream ss;
  ss << in.rdbuf();
  const std::string data = ss.str();
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  std::string packed(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(packed.data()), &size,
                reinterpret_cast<const Bytef*>(data.data()), static_cast<uLong>(data.size()), 9) != Z_OK) {
    return std::cerr << "cannot compress " << argv[1] << "\n", 1;
  }
  packed.resize(size);
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out << "ziP" << '\x01' << packed;
  return out.good() ? 0 : 1;
}
