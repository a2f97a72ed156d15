// The manifest fetch on its own, by the launcher's HTTP client inside this process: the decoding client
// made first (as start-up makes it), then one GET of the manifest with its body gathered piece by piece
// as the check gathers it. Only the request is timed; making the client is process start's part.
//   fetch_bench PATCH_URL      prints "fetch SECONDS BYTES"
#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>

#include "app/http.hpp"
#include "platform/pages.hpp"
#include "update/manifest.hpp"
#include "update/manifest_fetch.hpp"
#include "util/big_buffer.hpp"

using namespace vl;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fetch_bench PATCH_URL\n");
    return 2;
  }
  // As the launcher's start-up sets it.
  platform::use_mapped_big_buffers();
  HttpSettings settings;
  settings.decompress = true;
  auto client = HttpClient::create(settings);
  if (!client) return std::fprintf(stderr, "client: %s\n", client.error().c_str()), 1;

  BigString body;
  body.reserve(kManifestReserveBytes);
  HttpRequest req;
  req.url = manifest_url(argv[1], static_cast<uint64_t>(std::time(nullptr)));
  req.on_data = [&body](std::string_view piece) {
    body.append(piece);
    return body.size() <= kManifestMaxBytes;
  };
  const auto t0 = std::chrono::steady_clock::now();
  HttpOutcome out = client->send_blocking(std::move(req));
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (!out || out->status != 200) return std::fprintf(stderr, "fetch failed\n"), 1;
  std::printf("fetch %.4f %zu\n", s, body.size());
  std::fflush(stdout);
  std::_Exit(0);
}
