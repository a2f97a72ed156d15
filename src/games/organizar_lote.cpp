#include "games/organizar_lote.hpp"

namespace vl {

// Window placement lives with the game windows; until it is there a batch ends without arranging.
void organizar_apos_lote(const std::vector<uint32_t>&, const std::string&, uint32_t) {}

}  // namespace vl
