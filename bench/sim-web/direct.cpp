// The direct download: libcurl on the host, as the simulator's client
// would do it without the simulator.
#include <curl/curl.h>

#include <string>

namespace {

size_t sink(char *, size_t size, size_t n, void *p) {
    *static_cast<long *>(p) += static_cast<long>(size * n);
    return size * n;
}

}  // namespace

void curl_start() { curl_global_init(CURL_GLOBAL_DEFAULT); }

// The bytes that came, -1 on failure.
long direct_download(const std::string &url, const std::string &ca_file) {
    long got = 0;
    CURL *c = curl_easy_init();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_CAINFO, ca_file.c_str());
    curl_easy_setopt(c, CURLOPT_IPRESOLVE, CURL_IPRESOLVE_V4);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, sink);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &got);
    const CURLcode r = curl_easy_perform(c);
    curl_easy_cleanup(c);
    return r == CURLE_OK ? got : -1;
}
