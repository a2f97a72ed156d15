// A command's argument object, read by key with each type the commands ask for.
#include "commands/args.hpp"
#include "shared/contas.hpp"
#include "shared/prefs.hpp"
#include "shared/settings.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vl::Args args("fuzz", {reinterpret_cast<const char*>(data), size});
  (void)args.get<std::string>("id");
  (void)args.get<bool>("ativo");
  (void)args.get<std::vector<std::string>>("ids");
  (void)args.get<uint64_t>("pid");
  (void)args.get<uint16_t>("porta");
  (void)args.get<vl::Prefs>("prefs");
  (void)args.get<vl::GameSettings>("settings");
  (void)args.get<vl::ContaEdit>("conta");
  (void)args.get_optional_text("texto");
  return 0;
}
