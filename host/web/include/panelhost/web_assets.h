// The page's files, built into the program so that it needs no files beside it.
#pragma once

#include <cstddef>
#include <string>

namespace panelhost {

struct web_asset {
  const char* path;      // as requested, e.g. "/app.js"
  const char* mimeType;  // the Content-Type to answer with
  const unsigned char* data;
  std::size_t size;
};

// Null when no file of the page has that path. The data lives as long as the program.
const web_asset* findWebAsset(const std::string& path);

}  // namespace panelhost
