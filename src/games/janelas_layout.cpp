// The three layouts as pure arithmetic, so every case is checked without a screen.
#include <algorithm>
#include <cmath>

#include "games/janelas.hpp"

namespace vl {

std::optional<Monitor> escolher_monitor(const std::vector<Monitor>& monitores, uint64_t indice) {
  if (monitores.empty()) return std::nullopt;
  return indice < monitores.size() ? monitores[indice] : monitores.front();
}

std::vector<Posicao> posicoes_layout(const Monitor& m, std::string_view layout,
                                     const std::vector<JanelaMedida>& janelas) {
  const int64_t L = m.trabalhoEsquerda, T = m.trabalhoTopo, W = m.trabalhoLargura, H = m.trabalhoAltura;
  const int64_t n = static_cast<int64_t>(janelas.size());
  std::vector<Posicao> out;
  out.reserve(janelas.size());
  if (n == 0) return out;

  int64_t cols = 1, rows = 1;
  if (layout != "cascata" && layout != "principal") {
    cols = std::max<int64_t>(1, static_cast<int64_t>(std::ceil(std::sqrt(static_cast<double>(n)))));
    rows = n / cols + (n % cols != 0 ? 1 : 0);
  }

  for (int64_t k = 0; k < n; ++k) {
    const auto& j = janelas[static_cast<size_t>(k)];
    // The visible frame's size: the rectangle without the parts that reach beyond the frame.
    const int64_t w = static_cast<int64_t>(j.largura) - j.bordas.left - j.bordas.right;
    const int64_t h = static_cast<int64_t>(j.altura) - j.bordas.top - j.bordas.bottom;
    const int64_t livreX = std::max<int64_t>(0, W - w), livreY = std::max<int64_t>(0, H - h);
    int64_t x, y;
    if (layout == "cascata") {
      x = L + 34 * k;
      y = T + 34 * k;
    } else if (layout == "principal") {
      if (k == 0) {
        x = L;
        y = T;
      } else {
        x = L + livreX;
        y = n <= 2 ? T : T + (k - 1) * livreY / (n - 2);
      }
    } else {
      const int64_t c = k % cols, r = k / cols;
      x = cols == 1 ? L + std::max<int64_t>(0, (W - w) / 2) : L + livreX * c / (cols - 1);
      y = rows < 2 ? T + std::max<int64_t>(0, (H - h) / 2) : T + livreY * r / (rows - 1);
    }
    // The frame goes to (x, y); its rectangle never starts left of or above the work area.
    x = static_cast<int32_t>(x);
    y = static_cast<int32_t>(y);
    out.push_back(Posicao{static_cast<int32_t>(std::max(L, x - j.bordas.left)),
                          static_cast<int32_t>(std::max(T, y - j.bordas.top))});
  }
  return out;
}

}  // namespace vl
