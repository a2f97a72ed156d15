// The layouts' arithmetic, case by case, and the choice of monitor.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "games/janelas.hpp"

namespace vl {
namespace {

// A work area that starts away from the screen's origin, so a forgotten L or T shows.
Monitor area(int32_t L, int32_t T, int32_t W, int32_t H) {
  Monitor m;
  m.largura = W;
  // The screen height is set to H + T, so an area of height H starting at T fits inside it.
  m.altura = H + T;
  m.trabalhoEsquerda = L;
  m.trabalhoTopo = T;
  m.trabalhoLargura = W;
  m.trabalhoAltura = H;
  m.esquerda = L;
  return m;
}

// n entries that are all the same, with empty borders unless others are given.
std::vector<JanelaMedida> iguais(size_t n, int32_t w, int32_t h, platform::Borders b = {}) {
  return std::vector<JanelaMedida>(n, JanelaMedida{w, h, b});
}

struct Caso {
  std::string nome;
  std::string layout;
  Monitor monitor;
  std::vector<JanelaMedida> janelas;
  std::vector<Posicao> esperado;
};

TEST(Layout, PlacesEveryWindowWhereTheLayoutSays) {
  // For 800 × 600, grade centres one window at 100 + 1000 / 2 = 600 and 50 + 400 / 2 = 250; with
  // more columns or rows, the step is the free room divided by one less than their count: 1000 / 2
  // = 500 for three columns.
  const Monitor m = area(100, 50, 1800, 1000);       // free room for 800 x 600: 1000 across, 400 down
  // 814 × 607 minus these borders leaves an 800 × 600 frame, so the frame is centred at 600 and
  // the rectangle is placed 7 px to its left, at 593.
  const platform::Borders invisiveis{7, 0, 7, 7};    // a rectangle 7 px wider than its frame left, right, below
  // 800 × 570 plus these decorations gives an 802 × 600 frame, centred at 100 + 998 / 2 = 599, so
  // the rectangle lands at 600, 250 + 29 = 279.
  const platform::Borders moldura{-1, -29, -1, -1};  // decorations drawn around the rectangle
  // principal puts the first window at the corner and stacks the rest in a column against the
  // right edge, at x = 100 + 1800 − width, with steps of 400 / (n − 2): for five windows, 400 / 3
  // truncates to 133, giving 183 and 316. A window wider than the area goes to the left edge, and
  // cascata moves each window 34 px right and down.
  const std::vector<Caso> casos = {
      {"grade, one window centred", "grade", m, iguais(1, 800, 600), {{600, 250}}},
      {"grade, one window larger than the area at its corner", "grade", m, iguais(1, 2000, 1200), {{100, 50}}},
      {"grade, one window wider only", "grade", m, iguais(1, 1900, 600), {{100, 250}}},
      {"grade, odd free room truncates", "grade", m, iguais(1, 801, 601), {{599, 249}}},
      {"grade, two side by side centred vertically", "grade", m, iguais(2, 800, 600), {{100, 250}, {1100, 250}}},
      {"grade, three in two rows", "grade", m, iguais(3, 800, 600), {{100, 50}, {1100, 50}, {100, 450}}},
      {"grade, five in 3 x 2, the sixth slot empty",
       "grade",
       m,
       iguais(5, 800, 600),
       {{100, 50}, {600, 50}, {1100, 50}, {100, 450}, {600, 450}}},
      {"grade, six in 3 x 2",
       "grade",
       m,
       iguais(6, 800, 600),
       {{100, 50}, {600, 50}, {1100, 50}, {100, 450}, {600, 450}, {1100, 450}}},
      {"grade, oversize windows all at the corner",
       "grade",
       m,
       iguais(3, 2000, 1100),
       {{100, 50}, {100, 50}, {100, 50}}},
      {"an unknown word is grade", "mosaico", m, iguais(2, 800, 600), {{100, 250}, {1100, 250}}},
      {"an empty word is grade", "", m, iguais(1, 800, 600), {{600, 250}}},
      {"principal, one window", "principal", m, iguais(1, 800, 600), {{100, 50}}},
      {"principal, two: the second against the right edge at the top",
       "principal",
       m,
       iguais(2, 800, 600),
       {{100, 50}, {1100, 50}}},
      {"principal, three: the third at the bottom",
       "principal",
       m,
       iguais(3, 800, 600),
       {{100, 50}, {1100, 50}, {1100, 450}}},
      {"principal, five: a column with truncated steps",
       "principal",
       m,
       iguais(5, 800, 600),
       {{100, 50}, {1100, 50}, {1100, 183}, {1100, 316}, {1100, 450}}},
      {"principal, six",
       "principal",
       m,
       iguais(6, 800, 600),
       {{100, 50}, {1100, 50}, {1100, 150}, {1100, 250}, {1100, 350}, {1100, 450}}},
      {"principal, the column uses each window's own size",
       "principal",
       m,
       {{800, 600}, {400, 300}, {1000, 900}},
       {{100, 50}, {1500, 50}, {900, 150}}},
      {"principal, oversize others at the left edge", "principal", m, iguais(2, 1900, 1100), {{100, 50}, {100, 50}}},
      {"cascata steps 34 px",
       "cascata",
       m,
       iguais(6, 800, 600),
       {{100, 50}, {134, 84}, {168, 118}, {202, 152}, {236, 186}, {270, 220}}},
      {"invisible borders: the frame is centred, the rectangle moves out by the border",
       "grade",
       m,
       iguais(1, 814, 607, invisiveis),
       {{593, 250}}},
      {"invisible borders: the rectangle never starts left of the area",
       "grade",
       m,
       iguais(2, 814, 607, invisiveis),
       {{100, 250}, {1093, 250}}},
      {"decorations around the rectangle: the frame lands on the target",
       "grade",
       m,
       iguais(1, 800, 570, moldura),
       {{600, 279}}},
      {"decorations: principal's first frame at the corner",
       "principal",
       m,
       iguais(2, 800, 570, moldura),
       {{101, 79}, {1099, 79}}},
      {"a monitor left of the origin",
       "grade",
       area(-1920, 0, 1920, 1040),
       iguais(2, 800, 600),
       {{-1920, 220}, {-800, 220}}},
      {"no windows", "grade", m, {}, {}},
  };
  // The layout word is passed as written; an unknown or empty word falls back to grade.
  for (const auto& c : casos) {
    EXPECT_EQ(posicoes_layout(c.monitor, c.layout, c.janelas), c.esperado) << c.nome;
  }
}

TEST(Layout, MonitorIndexBeyondTheListUsesTheFirst) {
  const std::vector<Monitor> ms = {area(0, 0, 1920, 1040), area(1920, 0, 1920, 1080)};
  // Index 1 is the second monitor; any index past the end, up to UINT64_MAX, gives the first.
  EXPECT_EQ(escolher_monitor(ms, 1)->trabalhoEsquerda, 1920);
  EXPECT_EQ(escolher_monitor(ms, 2)->trabalhoEsquerda, 0);
  EXPECT_EQ(escolher_monitor(ms, 7)->trabalhoEsquerda, 0);
  EXPECT_EQ(escolher_monitor(ms, UINT64_MAX)->trabalhoEsquerda, 0);
  // An empty list gives no monitor.
  EXPECT_FALSE(escolher_monitor({}, 0).has_value());
}

}  // namespace
}  // namespace vl
