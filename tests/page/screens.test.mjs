// The page's screens in headless Chromium: sample data in a plain browser, and the hosted paths
// against a scripted stand-in for the launcher's bridge. Screenshots go to the test-output folder.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { fixtures, settled, sharedWorld, shot } from './harness.mjs';

const world = sharedWorld();

const { GiB } = fixtures;

const info = fixtures.launcherInfo({
  links: { site: 'https://velmora.example/', discord: 'https://discord.example/v', vote: null },
});

const prefs = fixtures.prefs();

const result = (state, extra = {}) =>
  fixtures.checkResult(state, {
    localVersion: '2024.11.3',
    remoteVersion: '2024.12.1',
    clientBytes: 3 * GiB,
    freeBytes: 40 * GiB,
    ...extra,
  });

const hostAnswers = (extra = {}) =>
  fixtures.hostAnswers({
    info,
    feed: { reject: { code: 'network', detail: 'sem rede', reason: 'conexao' } },
    check: result('ready'),
    ...extra,
  });

const bar = (page) => page.locator('footer.bottombar');
const title = (page) => page.locator('.status-text');
const playBtn = (page) => page.locator('.play-btn');

async function phase(page, expected) {
  await page.waitForFunction((p) => document.querySelector('footer.bottombar')?.dataset.phase === p, expected, {
    timeout: 30_000,
  });
}

test('sample data in a plain browser: ready screen, own fonts, no outside requests', async () => {
  const { page, context, faults } = await world.open();
  await phase(page, 'ready');
  assert.equal(await title(page).textContent(), 'Tudo pronto. Boa viagem, capitão!');
  assert.equal(await playBtn(page).isEnabled(), true);
  assert.match(await page.locator('.status-detail').textContent(), /Cliente 2024\.11\.3.*Launcher 1\.0\.2/);
  const fonts = await page.evaluate(async () => {
    await document.fonts.ready;
    return { cinzel: document.fonts.check('700 15px Cinzel'), inter: document.fonts.check('400 14px Inter') };
  });
  assert.deepEqual(fonts, { cinzel: true, inter: true });
  assert.equal(await page.locator('header.titlebar[data-vl-drag-region]').count(), 1, 'the title bar moves the window');
  assert.equal(await page.locator('.win-btns [data-vl-drag-region]').count(), 0, 'window buttons stay clickable');
  const box = await page.locator('.app').boundingBox();
  assert.deepEqual([box.width, box.height], [1200, 720]);
  assert.equal(await page.evaluate(() => document.documentElement.scrollHeight), 720);
  await settled(page);
  await shot(page, 'sample-ready');
  assert.deepEqual(faults, []);
  assert.ok(
    world.server.served.some((p) => p.endsWith('.woff2')),
    'fonts come from the page origin',
  );
  await context.close();
});

// A system without a language (LANG unset, C or POSIX) has the web view report that locale as the browser's
// language: that is no language, and the page starts in Portuguese, not in English.
test('a browser whose language is the C or POSIX locale shows the page in Portuguese', async () => {
  for (const tag of ['C', 'C.UTF-8', 'POSIX']) {
    const context = await world.browser.newContext({ viewport: { width: 1200, height: 720 }, locale: 'en-US' });
    const page = await context.newPage();
    await page.addInitScript((t) => Object.defineProperty(Navigator.prototype, 'language', { get: () => t }), tag);
    // No feed, so no country to choose a language by.
    await page.goto(world.server.url + 'sample/?feed=falha');
    await page.waitForFunction(() => document.querySelector('footer')?.dataset.phase === 'ready');
    assert.equal(await page.evaluate(() => navigator.language), tag);
    assert.equal(await page.evaluate(() => document.documentElement.lang), 'pt-BR', tag);
    assert.equal(await page.locator('.tb-pill.icon').getAttribute('data-tip'), 'Configurações', tag);
    await context.close();
  }
});

test('sample install: the dialog is offered once, with the folder warning, and Escape closes it', async () => {
  const { page, context, faults } = await world.open({ query: '?cenario=install' });
  const dialog = page.getByRole('dialog', { name: 'Instalar o Velmora Online' });
  await dialog.waitFor();
  assert.match(await dialog.textContent(), /C:\\Jogos\\Velmora/);
  assert.match(await dialog.textContent(), /Esta pasta já tem outros arquivos/);
  // The dialog moves the focus to its main button once it has opened.
  await page.waitForFunction(() => document.activeElement?.textContent === 'Instalar aqui', null, { timeout: 30_000 });
  await settled(page);
  await shot(page, 'sample-install-dialog');
  await page.keyboard.press('Escape');
  await dialog.waitFor({ state: 'detached' });
  await phase(page, 'install');
  assert.equal(await playBtn(page).textContent(), 'Instalar');
  await playBtn(page).click();
  await dialog.waitFor();
  await page.getByRole('button', { name: 'Instalar aqui' }).click();
  await phase(page, 'updating');
  assert.match(await title(page).textContent(), /Instalando o jogo/);
  await page.waitForFunction(() => /%$/.test(document.querySelector('.play-label')?.textContent ?? ''));
  await shot(page, 'sample-installing');
  assert.deepEqual(faults, []);
  await context.close();
});

test('hosted: "update" runs the update at once, shows download progress, pauses and resumes', async () => {
  const { page, context, faults } = await world.open({
    screen: { availWidth: 1920, availHeight: 1040 },
    host: {
      answers: hostAnswers({
        check: result('update', { files: 12, downloadBytes: 1000, writeBytes: 2000 }),
        update: 'hold',
        cancel: null,
      }),
    },
  });
  await phase(page, 'updating');
  const calls = await page.evaluate(() => window.__fake.calls.map((c) => c[0]).filter((c) => c !== 'feed'));
  assert.deepEqual(calls.slice(0, 4), ['info', 'get_prefs', 'contas_listar', 'jogos_painel']);
  assert.ok(calls.indexOf('check') < calls.indexOf('update'));
  assert.deepEqual(await page.evaluate(() => window.__fake.calls.find((c) => c[0] === 'check')[1]), { full: false });
  // The window is shown once the fonts are in and a frame is drawn, which may come after the phase.
  await page.waitForFunction(() => window.__fake.windowCalls.some((c) => c[0] === 'setFocus'));
  assert.deepEqual(
    await page.evaluate(() => window.__fake.windowCalls.map((c) => c[0])),
    ['show', 'setFocus'],
    'a window that fits is shown without resizing',
  );

  await page.evaluate(() =>
    window.__fake.emit('progress', {
      phase: 'download',
      done: 500,
      total: 1000,
      filesDone: 6,
      filesTotal: 12,
      speed: 0,
      eta: null,
    }),
  );
  await page.waitForFunction(() => document.querySelector('.play-label')?.textContent === '50%');
  const fill = await page.locator('.bar-fill').evaluate((el) => el.style.width);
  assert.equal(fill, '50%');
  await page.evaluate(() =>
    window.__fake.emit('progress', {
      phase: 'download',
      done: 734_003_200,
      total: 1_468_006_400,
      filesDone: 6,
      filesTotal: 12,
      speed: 5_452_595,
      eta: 135,
    }),
  );
  await page.waitForFunction(() => /faltam 2 min/.test(document.querySelector('.detail-text')?.textContent ?? ''));
  assert.equal(await page.locator('.detail-text').textContent(), '700 MB de 1,37 GB  ·  5,2 MB/s  ·  faltam 2 min');
  await settled(page);
  await shot(page, 'hosted-downloading');

  await page.getByRole('button', { name: 'Pausar' }).click();
  await page.waitForFunction(() => window.__fake.calls.some((c) => c[0] === 'cancel'));
  await page.evaluate(() => window.__fake.settle('update', false, { code: 'cancelled', detail: 'cancelado' }));
  await phase(page, 'paused');
  assert.equal(await playBtn(page).textContent(), 'Continuar');
  await shot(page, 'hosted-paused');

  // Resuming is a new check, which answers "update" again and so restarts the download.
  await playBtn(page).click();
  await phase(page, 'updating');
  await page.evaluate(() => window.__fake.settle('update', true, null));
  assert.deepEqual(faults, []);
  await context.close();
});

test('hosted: commands the native side does not know show as "unknown" with their text', async () => {
  const answers = hostAnswers();
  delete answers.check;
  const { page, context, faults } = await world.open({ host: { answers } });
  await phase(page, 'error');
  assert.equal(await title(page).textContent(), 'Algo deu errado.');
  assert.equal(await page.locator('.detail-text').textContent(), 'Command check not found');
  assert.equal(await playBtn(page).textContent(), 'Tentar de novo');
  await shot(page, 'hosted-error-unknown');
  assert.deepEqual(faults, []);
  await context.close();
});

test('hosted, English preference: offline with an installed game still plays', async () => {
  const error = { code: 'network', detail: 'dns error: no such host', reason: 'dns' };
  const { page, context, faults } = await world.open({
    host: {
      answers: hostAnswers({
        get_prefs: { ...prefs, locale: 'en' },
        check: result('offline', { remoteVersion: null, error }),
        jogo_abrir_login: null,
      }),
    },
  });
  await phase(page, 'offline');
  assert.equal(await page.evaluate(() => document.documentElement.lang), 'en');
  assert.equal(await title(page).textContent(), 'No connection to the update server.');
  const detail = page.locator('.detail-text');
  assert.equal(await detail.textContent(), 'You can play, but we could not check for updates.');
  const why = "Your provider can't find our server (DNS). Try DNS 1.1.1.1 or 8.8.8.8.\ndns error: no such host";
  assert.equal(await detail.getAttribute('data-tip'), why);
  // The page's own tip, on a rest of the pointer: both lines, above the bar and inside the window.
  await detail.hover();
  const tip = page.locator('.page-tip:not([hidden])');
  await tip.waitFor({ timeout: 10_000 });
  assert.equal(await tip.evaluate((el) => el.innerText), why);
  const [box, line] = await Promise.all([tip.boundingBox(), detail.boundingBox()]);
  assert.ok(box.x >= 0 && box.y >= 0 && box.x + box.width <= 1200 && box.y + box.height <= 720, JSON.stringify(box));
  assert.ok(box.y + box.height <= line.y, 'the tip does not cover the line it explains');
  await shot(page, 'hosted-offline-en-tip');
  assert.equal(await playBtn(page).textContent(), 'Play');
  await shot(page, 'hosted-offline-en');
  assert.deepEqual(faults, []);
  await context.close();
});

test('hosted on a small screen: the window shrinks and the layout scales uniformly', async () => {
  const { page, context } = await world.open({
    screen: { availWidth: 1366, availHeight: 728 },
    host: { answers: hostAnswers() },
  });
  await phase(page, 'ready');
  const zoom = (728 - 24) / 720;
  await page.waitForFunction(() => window.__fake.windowCalls.some((c) => c[0] === 'setFocus'));
  const ops = await page.evaluate(() => window.__fake.windowCalls);
  assert.deepEqual(ops, [
    ['setSize', Math.floor(1200 * zoom), Math.floor(720 * zoom)],
    ['center'],
    ['show'],
    ['setFocus'],
  ]);
  assert.equal(await page.evaluate(() => document.documentElement.style.getPropertyValue('--zoom')), String(zoom));
  await context.close();
});

test('hosted soon phase without a community link: disabled button, no repair or lag links', async () => {
  const { page, context } = await world.open({
    host: {
      answers: hostAnswers({
        info: { ...info, comingSoon: true, links: { ...info.links, discord: null } },
        check: result('soon', { installed: false, localVersion: null }),
      }),
    },
  });
  await phase(page, 'soon');
  assert.equal(await title(page).textContent(), 'Em breve: o Velmora ainda não abriu.');
  assert.equal(await playBtn(page).isDisabled(), true);
  assert.equal(await page.locator('.play-sub').count(), 0);
  assert.equal(await bar(page).getByRole('button', { name: 'Reparar' }).count(), 0);
  await shot(page, 'hosted-soon');
  await context.close();
});
