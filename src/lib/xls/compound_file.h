// The OLE2 compound-file container that legacy Office documents live in, read through libgsf: the names
// of the entries at the top of its directory and the bytes of one stream. Nothing of libgsf shows here.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace kv::lib::xls {

class CompoundFile {
 public:
  ~CompoundFile();
  CompoundFile(const CompoundFile&) = delete;
  CompoundFile& operator=(const CompoundFile&) = delete;

  // Reads the container's header and directory from `data` (the whole file), which must outlive the
  // object. Fails "not a compound file: <reason>" when it is no OLE2 container.
  static Result<std::unique_ptr<CompoundFile>> Open(std::string_view data);

  // The names of the top-level entries, in directory order.
  const std::vector<std::string>& Names() const { return names_; }
  // The whole stream of the top-level entry at position i of Names(). A stream that cannot be read in
  // full, or claims more bytes than the file holds, fails.
  Result<std::string> Stream(std::size_t i) const;

 private:
  CompoundFile() = default;
  void* input_ = nullptr;   // GsfInput over the memory
  void* infile_ = nullptr;  // GsfInfile of the container
  std::size_t file_size_ = 0;
  std::vector<std::string> names_;
};

}  // namespace kv::lib::xls
