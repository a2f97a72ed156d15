#include "support/report_world.hpp"

#include <thread>

#include "app/config.hpp"

namespace vl::test {

ReportWorld::ReportWorld(bool local) {
  // A feed of its own, without latency targets: the demo feed's point at ports this test does not own.
  const auto feeds = game / "site-feed.json";
  write_file(feeds, R"({"pt-BR":{"format":1,"locale":"pt-BR","news":[{"slug":"a","title":"Olá"}]},)"
                    R"("en":{"format":1,"locale":"en"},"es":{"locale":"es","format":2}})");
  auto s = SiteServer::start(feeds);
  if (!s) throw std::runtime_error(s.error());
  site = std::move(*s);
  Config c = *read_config(builtin_config_text());
  c.feedUrl = site->feed_url();
  c.reportUrl = site->report_url() + "//";
  std::optional<Local> l;
  if (local) l = Local{game.path().string(), "127.0.0.1", 1};
  HttpSettings list;
  list.decompress = true;
  state = std::make_shared<AppState>(c, game.path(), l, *HttpClient::create({}), *HttpClient::create(list), clock);
}

// Tasks still waiting on a held clock go on and end rather than stay behind the test.
ReportWorld::~ReportWorld() { clock->release(); }

std::filesystem::path ReportWorld::data_dir() const { return pasta_launcher(game.path()); }

}  // namespace vl::test
