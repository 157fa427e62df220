// A library named like libcurl that has only libcurl's first two functions. Put first in the
// library path, it lets the stand-ins find a libcurl that lacks the rest.
extern "C" {

__attribute__((visibility("default"))) int curl_global_init(long) { return 0; }

__attribute__((visibility("default"))) void* curl_easy_init() {
  static char handle;
  return &handle;
}
}
