// The whole window in headless Chromium: title bar, showcase and news with the feed fresh,
// stale and missing, the three languages, the news reader against hostile feed text, and the
// lag dialog with the crash notice.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { fixtures, settled, sharedWorld, shot } from './harness.mjs';

const world = sharedWorld();

// The check (and any update it started) has ended.
const checkEnded = (page) =>
  page.waitForFunction(
    () => !['checking', 'updating'].includes(document.querySelector('footer.bottombar')?.dataset.phase),
    null,
    { timeout: 30_000 },
  );

for (const [name, query, expect] of [
  ['fresh', '', { featured: 'Temporada dos Ventos', note: false, seeAll: true }],
  ['stale', '?feed=antigo', { featured: 'Temporada dos Ventos', note: true, seeAll: true }],
  ['missing', '?feed=falha', { unavailable: true }],
  ['missing-soon', '?feed=falha&cenario=soon', { featured: 'O Velmora está chegando', note: false, seeAll: false }],
]) {
  test(`whole window, feed ${name}`, async () => {
    const { page, context, faults } = await world.open({ query });
    await checkEnded(page);
    const news = page.locator('.news-panel');
    if (expect.unavailable) {
      await news.getByText('Não deu para carregar as notícias agora.').waitFor();
      assert.equal(await page.locator('.server-headline').textContent(), 'Servidor');
    } else {
      await news.locator('.feat-title').waitFor();
      assert.equal(await news.locator('.feat-title').textContent(), expect.featured);
      assert.equal(
        await news.getByText('Sem conexão com o site: mostrando as últimas notícias salvas.').count(),
        expect.note ? 1 : 0,
      );
      assert.equal(await news.getByRole('button', { name: 'Ver todas' }).count(), expect.seeAll ? 1 : 0);
    }
    await settled(page);
    await shot(page, `window-feed-${name}`);
    assert.deepEqual(faults, []);
    await context.close();
  });
}

for (const locale of ['pt-BR', 'en', 'es']) {
  test(`whole window in ${locale}`, async () => {
    const { page, context, faults } = await world.open({ locale });
    await checkEnded(page);
    await page.locator('.feat-title').waitFor();
    // The sample feed's country is Brazil; the automatic choice then wins over the browser.
    const lang = await page.evaluate(() => document.documentElement.lang);
    assert.equal(lang, 'pt-BR');
    await page.locator('.lang-wrap > button').click();
    await page
      .getByRole('menuitemradio', {
        name: new RegExp(locale === 'pt-BR' ? 'Português' : locale === 'en' ? 'English' : 'Español'),
      })
      .click();
    await page.waitForFunction((l) => document.documentElement.lang === l, locale);
    await page.locator('.feat-title').waitFor();
    await settled(page);
    await shot(page, `window-${locale}`);
    const texts = { 'pt-BR': 'Notícias', en: 'News', es: 'Noticias' };
    assert.equal(await page.locator('.news-panel h3').textContent(), texts[locale]);
    assert.deepEqual(faults, []);
    await context.close();
  });
}

const hostile = {
  slug: 'x',
  title: '<img src=x onerror="window.__pwned=1">',
  date: '2026-03-09',
  category: 'avisos',
  categoryLabel: 'Avisos',
  categoryColor: 'red;background-image:url(https://evil.example/x.png)',
  pinned: true,
  author: '<b>eu</b>',
  summary: 's',
  url: 'https://velmora.example/n/1',
  body: [
    '<script>window.__pwned=2</script>',
    '<img src=x onerror="window.__pwned=3"> **forte** `code`',
    '- [ok](https://velmora.example/a) [js](javascript:window.__pwned=4) [rel](/guias)',
    '- [style](https://x" style="x) <a href="https://evil.example" onclick="window.__pwned=5">a</a>',
    '## <i>sub</i>',
    'x'.repeat(50_000),
  ],
};

test('news reader: feed text stays text, links open only through open_url', async () => {
  const feed = {
    data: {
      locale: 'pt-BR',
      country: 'BR',
      server: { timeZone: 'America/Sao_Paulo', timeZoneLabel: 'Brasília' },
      status: null,
      news: [hostile],
      categories: [],
      events: [],
      links: { site: 'https://velmora.example/', news: null },
    },
    stale: false,
  };
  const answers = fixtures.hostAnswers({
    info: fixtures.launcherInfo({ name: 'V', root: 'C:\\V', siteUrl: '', links: { site: 'https://velmora.example/' } }),
    check: { reject: { code: 'io', detail: '' } },
    feed,
    open_url: null,
  });
  const { page, context, faults } = await world.open({ host: { answers } });
  await page.locator('.news-feat').click();
  const dialog = page.getByRole('dialog', { name: 'Notícias' });
  await dialog.waitFor();
  const md = dialog.locator('.md');
  assert.equal(await md.locator('img, script, a, i, b[onclick]').count(), 0);
  assert.equal(await dialog.locator('[onerror], [onclick], [style*="url"], a[href]').count(), 0);
  assert.equal(
    await dialog.locator('.news-tag').evaluate((el) => el.getAttribute('style')),
    'background: rgb(47, 134, 207);',
  );
  assert.equal(await md.locator('strong').textContent(), 'forte');
  assert.equal(await md.locator('code').textContent(), 'code');
  assert.equal(await md.locator('h4').textContent(), '<i>sub</i>');
  assert.deepEqual(await md.locator('.md-link').allTextContents(), ['ok', 'rel']);
  await md.getByRole('button', { name: 'ok' }).click();
  await md.getByRole('button', { name: 'rel' }).click();
  await dialog.getByRole('button', { name: 'Abrir no site' }).click();
  await page.waitForFunction(() => window.__fake.calls.filter((c) => c[0] === 'open_url').length === 3);
  assert.deepEqual(
    await page.evaluate(() => window.__fake.calls.filter((c) => c[0] === 'open_url').map((c) => c[1].url)),
    ['https://velmora.example/a', 'https://velmora.example/guias', 'https://velmora.example/n/1'],
  );
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  assert.equal(page.url().startsWith(world.server.url), true, 'the page never navigated');
  await shot(page, 'news-reader-hostile');
  assert.deepEqual(faults, [], 'no request left the page');
  await context.close();
});

test('lag dialog: sending, a refusal with the wait, the answer; crash notice', async () => {
  const answers = fixtures.hostAnswers({
    info: fixtures.launcherInfo({ name: 'V', root: 'C:\\V', siteUrl: '' }),
    contas_listar: [fixtures.conta('a', { conta: 'capitao01', principal: true })],
    enviar_crash: [
      { relato: null, fechou: true },
      { relato: 512, fechou: true },
    ],
    check: fixtures.checkResult('ready', { root: 'C:\\V' }),
    relatar_lag: 'hold',
  });
  const { page, context, faults } = await world.open({ host: { answers } });
  const notice = page.getByRole('status').filter({ hasText: 'Enviamos o relatório nº 512' });
  await notice.waitFor();
  await shot(page, 'crash-notice');
  await notice.click();
  await notice.waitFor({ state: 'detached' });

  await page.getByRole('button', { name: 'Estou com lag' }).click();
  const dialog = page.getByRole('dialog', { name: 'Estou com lag' });
  await dialog.waitFor();
  await page.waitForFunction(() => document.activeElement?.textContent === 'Enviar relatório');
  const area = dialog.getByLabel('O que estava acontecendo? (opcional)');
  await area.fill('x'.repeat(600));
  assert.equal((await area.inputValue()).length, 500);
  await area.fill('travou em Brumaria');
  await dialog.getByRole('button', { name: 'Enviar relatório' }).click();
  await dialog.getByRole('button', { name: 'Medindo o PC e o ping…' }).waitFor();
  assert.equal(await dialog.getByRole('button', { name: 'Cancelar' }).isDisabled(), true);
  assert.deepEqual(await page.evaluate(() => window.__fake.calls.find((c) => c[0] === 'relatar_lag')[1]), {
    conta: 'capitao01',
    comentario: 'travou em Brumaria',
  });
  await shot(page, 'lag-sending');
  await page.evaluate(() => window.__fake.settle('relatar_lag', false, { code: 'lag-wait', detail: '87' }));
  await dialog.getByRole('alert').waitFor();
  assert.equal(
    await dialog.getByRole('alert').textContent(),
    'Você acabou de enviar um relatório. Espere 87 s para mandar outro.',
  );
  assert.equal(await area.inputValue(), 'travou em Brumaria', 'the comment stays');
  await shot(page, 'lag-refused');
  await dialog.getByRole('button', { name: 'Enviar relatório' }).click();
  await page.evaluate(() =>
    window.__fake.settle('relatar_lag', true, { relato: 1234, temLog: false, jogoAberto: false }),
  );
  await dialog.getByText('Relatório nº 1234 enviado.', { exact: false }).waitFor();
  assert.match(await dialog.textContent(), /Não havia registro de desempenho do jogo/);
  await page.waitForFunction(
    () => document.activeElement?.textContent === 'Fechar' && document.activeElement.classList.contains('gold'),
  );
  await shot(page, 'lag-sent');
  const gaps = await dialog.evaluate((d) => {
    const [ok, warn] = [...d.querySelectorAll('.callout')].map((c) => c.getBoundingClientRect());
    const hint = d.querySelector('.modal-body .hint').getBoundingClientRect();
    return { callouts: Math.round(warn.top - ok.bottom), hint: Math.round(hint.top - warn.bottom) };
  });
  assert.equal(gaps.hint, gaps.callouts, 'the hint after the callouts sits as far below them as they sit apart');
  await page.keyboard.press('Enter');
  await dialog.waitFor({ state: 'detached' });
  assert.deepEqual(faults, []);
  await context.close();
});

test('title bar: merged links, language menu closes on an outside press', async () => {
  const { page, context, faults } = await world.open();
  await checkEnded(page);
  const bar = page.locator('header.titlebar');
  assert.deepEqual(await bar.locator('.tb-link').allTextContents(), [
    'Site',
    'Notícias',
    'Ranking',
    'Loja',
    'Guias',
    'Discord',
  ]);
  await bar.locator('.lang-wrap > button').click();
  const menu = page.getByRole('menu');
  await menu.waitFor();
  assert.equal(await menu.getByRole('menuitemradio', { checked: true }).textContent(), 'BRPortuguês (Brasil)');
  await shot(page, 'title-language-menu');
  await page.mouse.click(400, 400);
  await menu.waitFor({ state: 'detached' });
  assert.deepEqual(faults, []);
  await context.close();
});

// The web view's own tooltip (a `title` attribute) is a window of the desktop's: it reached outside the
// launcher's window and outlived its element. Every tip is the page's own.
const titled = (page) =>
  page.evaluate(() => [...document.querySelectorAll('[title]')].map((el) => el.outerHTML.slice(0, 160)));

test("no screen carries a title tooltip; the page's tip stays inside the window and goes with its element", async () => {
  const { page, context, faults } = await world.open({ query: '?cenario=offline' });
  await checkEnded(page);
  await settled(page);
  assert.deepEqual(await titled(page), [], 'main screen');
  const dialog = page.getByRole('dialog');
  const closed = async () => {
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
  };
  await page.getByRole('button', { name: 'Gerenciar contas' }).click();
  for (const tab of await dialog.getByRole('tab').all()) {
    await tab.click();
    await settled(page);
    assert.deepEqual(await titled(page), [], `accounts dialog, tab ${await tab.textContent()}`);
  }
  await closed();
  for (const [opener, name] of [
    [page.getByRole('button', { name: 'Configurações' }), 'settings'],
    [page.getByRole('button', { name: 'Estou com lag' }), 'lag dialog'],
    [page.locator('.news-feat'), 'news reader'],
  ]) {
    await opener.click();
    await dialog.waitFor();
    await settled(page);
    assert.deepEqual(await titled(page), [], name);
    await closed();
  }

  // Tips at the window's edges: the clock's, the last account row's at the right, the lag link's at the foot.
  const tip = page.locator('.page-tip:not([hidden])');
  for (const [el, text] of [
    [page.locator('.server-clock'), 'Horário do servidor'],
    [page.locator('.contas-card .counter'), null],
    [page.locator('.contas-card [data-tip]').last(), null],
    [page.getByRole('button', { name: 'Estou com lag' }), 'Mandar para a equipe'],
  ]) {
    await el.hover();
    await tip.waitFor({ timeout: 10_000 });
    const want = await el.getAttribute('data-tip');
    assert.equal(await tip.textContent(), want);
    if (text) assert.ok(want.startsWith(text), want);
    const box = await tip.boundingBox();
    assert.ok(
      box.x >= 0 && box.y >= 0 && box.x + box.width <= 1200 && box.y + box.height <= 720,
      `${want}: ${JSON.stringify(box)}`,
    );
    await page.mouse.move(0, 400);
    await tip.waitFor({ state: 'hidden' });
  }
  await shot(page, 'tip-lag-link');
  // An element that goes away under a still pointer takes its tip with it.
  const lag = page.getByRole('button', { name: 'Estou com lag' });
  await lag.hover();
  await tip.waitFor({ timeout: 10_000 });
  await lag.evaluate((b) => b.remove());
  await tip.waitFor({ state: 'hidden' });
  assert.deepEqual(faults, []);
  await context.close();
});

test('local-test mode: badge, saved log-in with switch, test server pill and the built-in local feed', async () => {
  const local = { pastaJogo: 'D:\\Teste', servidor: '127.0.0.1', porta: 1973 };
  const answers = fixtures.hostAnswers({
    info: fixtures.launcherInfo({
      name: 'V',
      root: 'D:\\Teste',
      siteUrl: '',
      links: { discord: 'https://discord.example/v' },
      local,
    }),
    local_login: 'tester',
    local_esquecer: null,
    probe: 12,
    check: fixtures.checkResult('ready', { localVersion: null, remoteVersion: null, root: 'D:\\Teste' }),
    feed: { reject: { code: 'local', detail: 'teste local' } },
  });
  const { page, context, faults } = await world.open({ host: { answers } });
  await page.locator('.local-badge').waitFor();
  const card = page.locator('.login-card');
  await card.getByText('tester').waitFor();
  await page.locator('.server-card .badge[data-tone="on"]').getByText('No ar · 127.0.0.1:1973').waitFor();
  assert.equal(await page.locator('.server-headline').textContent(), 'Servidor de teste');
  await page.locator('.feat-title').getByText('Modo de teste local').waitFor();
  assert.equal(await page.locator('.news-panel').getByRole('button', { name: 'Ver todas' }).count(), 0);
  await page.locator('.news-feat').click();
  const reader = page.getByRole('dialog', { name: 'Notícias' });
  assert.match(await reader.textContent(), /Pasta do jogo: D:\\Teste/);
  await page.keyboard.press('Escape');
  await reader.waitFor({ state: 'detached' });
  await settled(page);
  assert.deepEqual(await titled(page), [], "the badge and the saved name carry the page's tips");
  await shot(page, 'window-local');
  await card.getByRole('button', { name: 'Trocar conta' }).click();
  await card.getByLabel('Conta', { exact: true }).waitFor();
  assert.ok(await page.evaluate(() => window.__fake.calls.some((c) => c[0] === 'local_esquecer')));
  assert.deepEqual(faults, []);
  await context.close();
});

test('keyboard: Tab walks the window from the title bar to the play button, focus visible', async () => {
  const { page, context, faults } = await world.open({ query: '?contas=0' });
  await checkEnded(page);
  await page.locator('.feat-title').waitFor();
  const order = [];
  for (let i = 0; i < 40; i++) {
    await page.keyboard.press('Tab');
    const el = await page.evaluate(() => {
      const a = document.activeElement;
      const region = a.closest('header')
        ? 'title'
        : a.closest('.showcase')
          ? 'showcase'
          : a.closest('.login-card')
            ? 'login'
            : a.closest('.news-panel')
              ? 'news'
              : a.closest('footer')
                ? 'bar'
                : 'other';
      const cs = getComputedStyle(a);
      return {
        region,
        visible: cs.outlineStyle !== 'none' || cs.boxShadow !== 'none',
        play: a.classList.contains('play-btn'),
      };
    });
    if (order[order.length - 1] !== el.region) order.push(el.region);
    assert.ok(el.visible, `focus is visible in ${el.region}`);
    if (el.play) break;
  }
  assert.deepEqual(order, ['title', 'showcase', 'login', 'news', 'bar']);
  assert.deepEqual(faults, []);
  await context.close();
});

test("server clock and today's events cross midnight in the server's zone (fixed clock)", async () => {
  const feed = {
    data: {
      locale: 'pt-BR',
      country: 'BR',
      server: { timeZone: 'America/Sao_Paulo', timeZoneLabel: 'Brasília' },
      status: { online: true, playersOnline: 1, peakToday: 9 },
      news: [],
      categories: [],
      events: [
        { start: '21:00', end: '22:00', name: 'Domingo', description: '', days: [0] },
        { start: '19:00', end: '19:30', name: 'Segunda', description: 'só às segundas', days: [1] },
      ],
      links: {},
    },
    stale: false,
  };
  const answers = fixtures.hostAnswers({
    info: fixtures.launcherInfo({ name: 'V', root: 'C:\\V', siteUrl: '' }),
    check: { reject: { code: 'io', detail: '' } },
    feed,
  });
  // Sunday 23:58 in São Paulo is Monday 02:58 in UTC; the browser's own zone plays no part. The clock runs
  // from there while the page starts: two minutes is room for a slow start before it is paused.
  const opened = await world.open({ host: { answers }, clock: new Date('2026-03-09T02:58:00Z') });
  const p = opened.page;
  await p.locator('.server-headline').getByText('1 pirata online agora').waitFor();
  await p.clock.pauseAt(new Date('2026-03-09T02:59:58Z'));
  // A tick may wait a turn behind the page's other timed changes (the crown, the light bands).
  await p.clock.runFor(100);
  await p.locator('.clock-label[data-time="23:59:58"]').waitFor();
  assert.equal(await p.locator('.server-headline').textContent(), '1 pirata online agora');
  assert.equal(await p.locator('.peak').textContent(), 'Pico de hoje: 9');
  assert.deepEqual(
    await p
      .locator('.event')
      .evaluateAll((els) => els.map((e) => [e.textContent.includes('Domingo'), e.dataset.state])),
    [[true, 'done']],
  );
  await p.clock.runFor(3000);
  await p.locator('.clock-label[data-time="00:00:01"]').waitFor();
  assert.deepEqual(await p.locator('.event').evaluateAll((els) => els.map((e) => e.dataset.state)), ['soon']);
  assert.match(await p.locator('.events').textContent(), /Segunda.*só às segundas/);
  await shot(p, 'showcase-after-midnight');
  assert.deepEqual(opened.faults, []);
  await opened.context.close();
});
