// The window's measures in headless Chromium: its regions and their sizes, the play button's label on one
// line whatever the phase and language, and the crash notice's place.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { fixtures, settled, sharedWorld, shot } from './harness.mjs';

const world = sharedWorld();

const phaseIs = (page, p) =>
  page.waitForFunction((want) => document.querySelector('footer.bottombar')?.dataset.phase === want, p, {
    timeout: 30_000,
  });

test('window regions keep their sizes, margins, fonts and corners', async () => {
  const { page, context, faults } = await world.open({});
  await phaseIs(page, 'ready');
  await page.evaluate(() => document.fonts.ready);
  await settled(page);
  const m = await page.evaluate(() => {
    const box = (s) => {
      const r = document.querySelector(s).getBoundingClientRect();
      return { x: r.x, y: r.y, w: r.width, h: r.height, right: r.right, bottom: r.bottom };
    };
    const css = (s, p) => getComputedStyle(document.querySelector(s)).getPropertyValue(p);
    return {
      app: box('.app'),
      title: box('.titlebar'),
      stage: box('.stage'),
      bottom: box('.bottombar'),
      showcase: box('.showcase'),
      side: box('.side'),
      card: box('.side > .panel'),
      news: box('.news-panel'),
      server: box('.server-card'),
      events: box('.events-card'),
      play: box('.play-btn'),
      crown: box('.crown'),
      logo: box('.logo'),
      pill: box('.tb-pill'),
      winBtn: box('.win-btn'),
      track: box('.bar-track'),
      head: box('.events-card .panel-head'),
      fonts: {
        brand: [
          css('.brand-name', 'font-family'),
          css('.brand-name', 'font-weight'),
          css('.brand-name', 'font-size'),
          css('.brand-name', 'text-transform'),
        ],
        online: [css('.brand-online', 'font-weight'), css('.brand-online', 'font-size')],
        link: [css('.tb-link', 'font-weight'), css('.tb-link', 'font-size')],
        play: [
          css('.play-btn', 'font-family'),
          css('.play-btn', 'font-weight'),
          css('.play-btn', 'font-size'),
          css('.play-btn', 'letter-spacing'),
        ],
        status: [
          css('.status-title', 'font-family'),
          css('.status-title', 'font-weight'),
          css('.status-title', 'font-size'),
        ],
        panelTitle: [css('.panel-head h3', 'font-size'), css('.panel-head h3', 'text-transform')],
        detail: [css('.status-detail', 'font-size'), css('.meta', 'font-size')],
      },
      radius: [css('.panel', 'border-radius'), css('.play-btn', 'border-top-left-radius')],
      scroll: [document.documentElement.scrollHeight, document.documentElement.scrollWidth],
    };
  });
  assert.deepEqual(
    [m.app.w, m.app.h, m.title.h, m.bottom.h, m.bottom.y],
    [1200, 720, 56, 106, 614],
    'application box and its three rows',
  );
  assert.deepEqual(m.scroll, [720, 1200], 'the document never scrolls');
  assert.deepEqual(
    [
      m.showcase.x,
      m.showcase.y - m.stage.y,
      m.side.w,
      m.side.x - m.showcase.right,
      m.stage.w - m.side.right,
      m.stage.bottom - m.side.bottom,
    ],
    [20, 16, 372, 16, 16, 14],
    'stage columns and margins',
  );
  assert.deepEqual(
    [m.news.y - m.card.bottom, m.news.bottom],
    [12, m.side.bottom],
    'the news panel takes the rest of the side column',
  );
  assert.deepEqual(
    [m.server.w, m.events.x - m.server.right, m.events.right],
    [280, 12, m.showcase.right],
    'server and events cards',
  );
  assert.deepEqual([m.play.w, m.play.h, m.track.h, m.head.h], [268, 70, 12, 40], 'play button, bar and panel head');
  assert.deepEqual(
    [m.crown.w, m.logo.w, m.pill.h, m.winBtn.w, m.winBtn.h],
    [42, 300, 32, 40, 34],
    'pictures and title-bar tools',
  );
  assert.deepEqual(m.fonts, {
    brand: ['Cinzel, Georgia, serif', '900', '19px', 'uppercase'],
    online: ['700', '8.5px'],
    link: ['600', '13px'],
    play: ['Cinzel, Georgia, serif', '900', '23px', '3.22px'],
    status: ['Cinzel, Georgia, serif', '700', '15px'],
    panelTitle: ['12.5px', 'uppercase'],
    detail: ['12px', '11.5px'],
  });
  assert.deepEqual(m.radius, ['14px', '999px']);
  assert.deepEqual(faults, []);
  await context.close();
});

const { GiB } = fixtures;
const result = (state, extra = {}) =>
  fixtures.checkResult(state, {
    remoteVersion: '2',
    files: 3,
    downloadBytes: GiB,
    writeBytes: GiB,
    clientBytes: GiB,
    freeBytes: 40 * GiB,
    ...extra,
  });
const answers = (extra) =>
  fixtures.hostAnswers({
    info: fixtures.launcherInfo({ siteUrl: '', links: { discord: 'https://discord.example/v' } }),
    ...extra,
  });

// The longest labels of each language, at the phases that show them.
for (const [locale, phase, label, extra, screen] of [
  [
    'pt-BR',
    'offline',
    'Tentar de novo',
    { check: result('offline', { installed: false, error: { code: 'network', detail: '' } }) },
  ],
  ['en', 'updating', 'Downloading', { check: result('update'), update: 'hold' }],
  ['es', 'updating', 'Descargando', { check: result('update'), update: 'hold' }],
  ['en', 'soon', 'Coming soon', { check: result('soon', { installed: false }) }],
  ['pt-BR', 'ready', 'Jogar', { check: result('ready') }],
  // On a small screen the whole window is scaled down; the label fits the same way.
  [
    'pt-BR',
    'offline',
    'Tentar de novo',
    { check: result('offline', { installed: false, error: { code: 'network', detail: '' } }) },
    { availWidth: 1366, availHeight: 728 },
  ],
]) {
  test(`play button in ${locale}, ${phase}${screen ? ', small screen' : ''}: "${label}" on one line inside the button`, async () => {
    const { page, context, faults } = await world.open({ locale, screen, host: { answers: answers(extra) } });
    await phaseIs(page, phase);
    await page.evaluate(() => document.fonts.ready);
    const m = await page.evaluate(() => {
      const l = document.querySelector('.play-label');
      const r = l.getBoundingClientRect();
      const main = document.querySelector('.play-main');
      const lineHeight = parseFloat(getComputedStyle(l).fontSize) * 1.6;
      // Icon and label together fit inside the button's padding: nothing spills over or is cut.
      return {
        text: l.textContent,
        oneLine: r.height < lineHeight,
        inside: main.scrollWidth <= main.clientWidth,
        // In the button's own pixels: the window may be scaled.
        icon: Math.round(
          (main.querySelector('svg').getBoundingClientRect().width * 268) /
            document.querySelector('.play-btn').getBoundingClientRect().width,
        ),
        size: parseFloat(getComputedStyle(l).fontSize),
      };
    });
    assert.deepEqual([m.text, m.oneLine, m.inside, m.icon], [label, true, true, 24]);
    assert.ok(m.size >= 16, `the label stays readable (${m.size}px)`);
    if (label.length <= 8) assert.equal(m.size, 23, 'a short label keeps the display size');
    if (screen)
      assert.notEqual(
        await page.evaluate(() => document.documentElement.style.getPropertyValue('--zoom')),
        '',
        'the layout is scaled',
      );
    await shot(page, `play-label-${locale}-${phase}${screen ? '-small' : ''}`);
    assert.deepEqual(faults, []);
    await context.close();
  });
}

test('the crash notice floats centred 120 px above the bottom edge, at most 560 px wide', async () => {
  const { page, context, faults } = await world.open({
    host: { answers: answers({ check: result('ready'), enviar_crash: [{ relato: 98765, fechou: true }] }) },
  });
  const notice = page.getByRole('status').filter({ hasText: 'nº 98765' });
  await notice.waitFor();
  await settled(page);
  const r = await notice.boundingBox();
  assert.ok(Math.abs(r.x + r.width / 2 - 600) <= 1, `centred (from ${r.x} to ${r.x + r.width})`);
  assert.equal(Math.round(720 - (r.y + r.height)), 120);
  assert.ok(r.width <= 560, `${r.width} px wide`);
  await shot(page, 'crash-notice-place');
  assert.deepEqual(faults, []);
  await context.close();
});

test('filled buttons keep their fill under the pointer; the language menu keeps each name on one line', async () => {
  const { page, context, faults } = await world.open({});
  await phaseIs(page, 'ready');
  await page.getByRole('button', { name: 'Estou com lag' }).click();
  const send = page.getByRole('dialog').locator('.btn.gold');
  await send.hover();
  assert.match(await send.evaluate((e) => getComputedStyle(e).backgroundImage), /^linear-gradient/);
  await page.keyboard.press('Escape');
  await page.locator('.lang-wrap > button').click();
  const items = await page
    .getByRole('menuitemradio')
    .evaluateAll((els) => els.map((e) => Math.round(e.getBoundingClientRect().height)));
  assert.equal(new Set(items).size, 1, `one height for every language (${items})`);
  assert.ok((await page.locator('.lang-menu').boundingBox()).width >= 200);
  await shot(page, 'language-menu');
  assert.deepEqual(faults, []);
  await context.close();
});

test('a news list longer than its panel fades at its foot until it is scrolled to the end', async () => {
  const { page, context, faults } = await world.open({});
  await phaseIs(page, 'ready');
  await page.locator('.news-list .news-row').first().waitFor();
  const scrolls = await page.locator('.news-list').evaluate((l) => l.scrollHeight > l.clientHeight);
  assert.equal(scrolls, true, 'the sample feed fills more than the panel');
  const fade = () => page.locator('.news-body').evaluate((b) => getComputedStyle(b, '::after').content !== 'none');
  await page.waitForFunction(() => document.querySelector('.news-body.more'), null, { timeout: 5_000 }).catch(() => {});
  assert.equal(await fade(), true, 'nothing shows that more rows follow');
  await shot(page, 'news-more');
  await page.locator('.news-list').hover();
  await page.mouse.wheel(0, 5000);
  await page
    .waitForFunction(() => !document.querySelector('.news-body.more'), null, { timeout: 5_000 })
    .catch(() => {});
  assert.equal(await fade(), false, 'the fade stays at the end of the list');
  assert.deepEqual(faults, []);
  await context.close();
});

test('six saved accounts all show in the card, the one the play button names included', async () => {
  const { page, context, faults } = await world.open({});
  await phaseIs(page, 'ready');
  await settled(page);
  const rows = await page.locator('.conta-rows').evaluate((list) => {
    const edge = list.getBoundingClientRect();
    return [...list.querySelectorAll('.conta-row')].map((r) => {
      const b = r.getBoundingClientRect();
      return {
        name: r.querySelector('.apelido').textContent,
        whole: b.top >= edge.top - 0.5 && b.bottom <= edge.bottom + 0.5,
        h: b.height,
      };
    });
  });
  assert.equal(rows.length, 6);
  assert.deepEqual(
    rows.filter((r) => !r.whole).map((r) => r.name),
    [],
    'rows hidden below the card',
  );
  assert.match(await page.locator('.play-btn').textContent(), /Pesca/);
  assert.deepEqual(faults, []);
  await context.close();
});

test("title-bar tooltips are the page's own: shown on a rest of the pointer, gone over the open language menu", async () => {
  const { page, context, faults } = await world.open({});
  await phaseIs(page, 'ready');
  await settled(page);
  // The web view's own tooltips (title attributes) outlive a button removed under a still pointer.
  assert.deepEqual(
    await page.evaluate(() => [...document.querySelectorAll('header.titlebar button[title]')].map((b) => b.outerHTML)),
    [],
  );
  const lang = page.locator('.lang-wrap > button');
  const tip = () =>
    lang.evaluate((b) => {
      const s = getComputedStyle(b, '::after');
      return s.display === 'none' ? 'none' : `${s.visibility} ${s.content}`;
    });
  await lang.hover();
  // The tip comes after a rest of the pointer: poll for it, with room for a slow machine.
  for (let t = 0; t < 10_000 && (await tip()) !== 'visible "Idioma"'; t += 50) await page.waitForTimeout(50);
  assert.equal(await tip(), 'visible "Idioma"');
  await lang.click();
  await page.locator('.lang-menu').waitFor();
  await page.waitForTimeout(1000);
  assert.equal(await tip(), 'none', 'the tooltip covers the open menu');
  await shot(page, 'title-language-menu-open');
  assert.deepEqual(faults, []);
  await context.close();
});
