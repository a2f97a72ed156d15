// Every status of the bottom bar, and the install dialog, in each of the page's languages: each text and icon
// must show whole inside the window, inside whatever box clips it, and clear of every other one. A label
// that runs past the window's edge or under its neighbour is read by no one.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { fixtures, settled, sharedWorld } from './harness.mjs';

const world = sharedWorld();
const { GiB } = fixtures;

/**
 * Runs in the page: what of SCOPES (selectors) does not show whole. The pieces are the texts (the extent of
 * an element's own text, or the element's box where it cuts its text short with an ellipsis) and the icons;
 * each must lie inside the window and inside every box around it that clips, and no two may overlap.
 */
function layoutFaults(scopes) {
  const slack = 0.5;
  const W = document.documentElement.clientWidth;
  const H = document.documentElement.clientHeight;
  const name = (e) => {
    const own = [...e.childNodes]
      .filter((n) => n.nodeType === Node.TEXT_NODE)
      .map((n) => n.textContent)
      .join('')
      .trim();
    return `${e.tagName.toLowerCase()}.${[...e.classList].join('.')}${own ? ` "${own}"` : ''}`;
  };
  const shows = (e) => {
    for (let a = e; a; a = a.parentElement) {
      const s = getComputedStyle(a);
      if (s.display === 'none' || s.visibility === 'hidden' || s.opacity === '0') return false;
    }
    return e.getClientRects().length > 0;
  };
  const clips = (e) => {
    const s = getComputedStyle(e);
    return s.overflowX !== 'visible' || s.overflowY !== 'visible';
  };
  const union = (rects) => {
    const r = rects.filter((x) => x.width > 0 && x.height > 0);
    if (r.length === 0) return null;
    return {
      left: Math.min(...r.map((x) => x.left)),
      top: Math.min(...r.map((x) => x.top)),
      right: Math.max(...r.map((x) => x.right)),
      bottom: Math.max(...r.map((x) => x.bottom)),
    };
  };
  const pieces = [];
  for (const scope of scopes.flatMap((s) => [...document.querySelectorAll(s)])) {
    for (const e of [scope, ...scope.querySelectorAll('*')]) {
      if (!shows(e)) continue;
      if (e instanceof SVGSVGElement) {
        pieces.push({
          e,
          name: name(e.parentElement) + ' icon',
          box: e.getBoundingClientRect(),
          inside: e.parentElement,
        });
        continue;
      }
      if (e instanceof SVGElement) continue;
      const texts = [...e.childNodes].filter((n) => n.nodeType === Node.TEXT_NODE && n.textContent.trim() !== '');
      if (texts.length === 0) continue;
      const s = getComputedStyle(e);
      if (s.textOverflow === 'ellipsis' && clips(e)) {
        pieces.push({ e, name: name(e), box: e.getBoundingClientRect(), inside: e.parentElement });
        continue;
      }
      const rects = texts.flatMap((n) => {
        const range = document.createRange();
        range.selectNodeContents(n);
        return [...range.getClientRects()];
      });
      const box = union(rects);
      if (box) pieces.push({ e, name: name(e), box, inside: e });
    }
  }
  const faults = [];
  const px = (b) => `[${Math.round(b.left)},${Math.round(b.top)} → ${Math.round(b.right)},${Math.round(b.bottom)}]`;
  for (const p of pieces) {
    const b = p.box;
    if (b.left < -slack || b.top < -slack || b.right > W + slack || b.bottom > H + slack)
      faults.push(`${p.name} ${px(b)} leaves the ${W}×${H} window`);
    for (let a = p.inside; a; a = a.parentElement) {
      if (!clips(a)) continue;
      const c = a.getBoundingClientRect();
      if (
        b.left < c.left - slack ||
        b.top < c.top - slack ||
        b.right > c.right + slack ||
        b.bottom > c.bottom + slack
      ) {
        faults.push(`${p.name} ${px(b)} is cut by ${name(a)} ${px(c)}`);
        break;
      }
    }
  }
  for (let i = 0; i < pieces.length; i++)
    for (let j = i + 1; j < pieces.length; j++) {
      const a = pieces[i].box;
      const b = pieces[j].box;
      const w = Math.min(a.right, b.right) - Math.max(a.left, b.left);
      const h = Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top);
      if (w > 1 && h > 1) faults.push(`${pieces[i].name} ${px(a)} overlaps ${pieces[j].name} ${px(b)}`);
    }
  return { faults, pieces: pieces.map((p) => p.name) };
}

const links = { site: 'https://velmora.example/', discord: 'https://discord.example/v', vote: null };
const hostFor = (locale, info, extra = {}) => ({
  answers: fixtures.hostAnswers({
    info: fixtures.launcherInfo({ links, ...info }),
    get_prefs: fixtures.prefs({ locale }),
    check: 'hold',
    update: 'hold',
    cancel: null,
    jogos_abrir: 'hold',
    ...extra,
  }),
});

const ERRORS = [
  'network',
  'signature',
  'format',
  'rollback',
  'disk',
  'space',
  'in-use',
  'io',
  'busy',
  'not-installed',
  'launch',
  'bad-path',
  'no-such-code',
];
const REASONS = ['tempo', 'dns', 'certificado', 'bloqueado', 'conexao', 'http', 'interrompido', 'outro'];
// A detail as long as the system's messages get: a path deep in the game folder.
const DETAIL =
  'open /home/jogador/Jogos/Velmora/system/data/textures/characters/sea/monsters/kraken_tentacle_diffuse_hd.dds: permission denied';

const result = (state, extra = {}) =>
  fixtures.checkResult(state, {
    localVersion: '2024.11.3',
    remoteVersion: '2024.12.1',
    clientBytes: 3 * GiB,
    freeBytes: 40 * GiB,
    ...extra,
  });
const downloading = {
  phase: 'download',
  done: 1_234_567_890,
  total: 2_534_567_890,
  filesDone: 20_000,
  filesTotal: 31_872,
  speed: 5_452_595,
  eta: 3 * 3600 + 59 * 60,
};

const hasDetail = () => document.querySelector('.detail-text')?.textContent !== '';
const hasPercent = () => /%$/.test(document.querySelector('.play-label')?.textContent ?? '');

/** Walks a page through statuses, recording what does not fit at each. */
function walker(page) {
  const faults = [];
  const seen = [];
  const phase = (p) =>
    page.waitForFunction((x) => document.querySelector('footer.bottombar')?.dataset.phase === x, p, {
      timeout: 30_000,
    });
  return {
    faults,
    seen,
    phase,
    emit: (event, payload) => page.evaluate(([e, p]) => window.__fake.emit(e, p), [event, payload]),
    settle: (cmd, ok, value) =>
      page.waitForFunction(([c, o, v]) => window.__fake.settle(c, o, v), [cmd, ok, value], { timeout: 30_000 }),
    click: (selector) => page.locator(selector).first().click(),
    /** Measures the bar (and a dialog, when one is open) once it rests in PHASE, and UNTIL holds when given. */
    async look(label, p, until) {
      await phase(p);
      if (until) await page.waitForFunction(until, null, { timeout: 30_000 });
      await page.evaluate(() => document.fonts.ready);
      await settled(page);
      seen.push(label);
      const found = await page.evaluate(layoutFaults, ['footer.bottombar', '.modal']);
      if (!found.pieces.some((n) => n.startsWith('span.play-label'))) faults.push(`${label}: no play button measured`);
      for (const f of found.faults) faults.push(`${label}: ${f}`);
    },
    /** Back to a running check through the repair link, which every status but a check and an update offers. */
    async recheck() {
      await page.locator('.meta .link-btn').first().click();
      await phase('checking');
    },
  };
}

for (const locale of ['pt-BR', 'en', 'es']) {
  test(`${locale}: every status of the bottom bar and the install dialog fit the window`, async () => {
    const conta = fixtures.conta('a', { principal: true, apelido: 'Capitã Marinheira dos Sete Mares' });
    const {
      page,
      context,
      faults: pageFaults,
    } = await world.open({
      locale,
      host: hostFor(locale, {}, { contas_listar: [conta] }),
    });
    const w = walker(page);

    // The check, from the first call to the listing of files.
    await w.look('connecting', 'checking');
    await w.emit('progress', {
      phase: 'manifest',
      done: 1_234_567,
      total: 0,
      filesDone: 2,
      filesTotal: 3,
      speed: 0,
      eta: null,
    });
    await w.look('file list, second try', 'checking', hasDetail);
    await w.emit('progress', {
      phase: 'scan',
      done: GiB,
      total: 3 * GiB,
      filesDone: 10_624,
      filesTotal: 31_872,
      speed: 0,
      eta: null,
    });
    await w.look('scanning', 'checking', hasDetail);
    await w.emit('progress', {
      phase: 'self-update',
      done: 0,
      total: 0,
      filesDone: 0,
      filesTotal: 0,
      speed: 0,
      eta: null,
    });
    await w.look('self-update', 'checking');

    // Every error, with the retry button; the retry is the next check.
    for (const code of ERRORS) {
      await w.settle('check', false, { code, detail: DETAIL });
      await w.look(`error ${code}`, 'error', hasDetail);
      await w.click('.play-btn');
      await w.phase('checking');
    }
    // Offline without the game (retry), for every reason, and with it (play).
    for (const reason of REASONS) {
      const error = { code: 'network', detail: DETAIL, reason, http: 503 };
      await w.settle('check', true, result('offline', { installed: false, localVersion: null, error }));
      await w.look(`offline ${reason}`, 'offline');
      await w.click('.play-btn');
      await w.phase('checking');
    }
    await w.settle('check', true, result('offline', { error: { code: 'network', detail: DETAIL, reason: 'dns' } }));
    await w.look('offline, installed', 'offline');
    await w.recheck();
    await w.settle('check', true, result('restarting'));
    await w.look('restarting', 'restarting');
    await w.recheck();

    // The install dialog at its fullest (no room on the disk, a folder with other files), then the install.
    const install = {
      installed: false,
      localVersion: null,
      files: 31_872,
      downloadBytes: 2.36 * GiB,
      writeBytes: 3.1 * GiB,
      root: '/home/jogadora/Documentos/Jogos de Computador/Velmora Online (instalação do launcher)/cliente',
    };
    await w.settle('check', true, result('install', { ...install, freeBytes: 1.2 * GiB, folderNotEmpty: true }));
    await page.locator('.modal').waitFor();
    await w.look('install dialog, no room', 'install');
    await page.keyboard.press('Escape');
    await page.locator('.modal').waitFor({ state: 'detached' });
    await w.look('install', 'install');
    await w.recheck();
    await w.settle('check', true, result('install', install));
    await w.click('.play-btn');
    await page.locator('.modal').waitFor();
    await w.look('install dialog', 'install');
    await w.click('.modal .btn.gold');
    await w.look('installing', 'updating');
    await w.emit('progress', downloading);
    await w.look('installing, downloading', 'updating', hasPercent);
    await w.settle('update', true, result('ready'));
    await w.look('ready', 'ready');

    // An update: its download, its end, a pause and the resume, a failure of its own.
    await w.recheck();
    await w.settle(
      'check',
      true,
      result('update', { files: 214, downloadBytes: 187_695_104, writeBytes: 402_653_184 }),
    );
    await w.look('updating', 'updating');
    await w.emit('progress', downloading);
    await w.look('downloading', 'updating', hasPercent);
    await w.emit('progress', { ...downloading, phase: 'finish', done: downloading.total });
    await w.look('finishing', 'updating');
    await w.emit('progress', downloading);
    await page.locator('.pause-btn').click();
    await w.settle('update', false, { code: 'cancelled', detail: '' });
    await w.look('paused', 'paused');
    await w.click('.play-btn');
    await w.settle('check', true, result('update'));
    await w.phase('updating');
    await w.settle('update', false, { code: 'space', detail: DETAIL });
    await w.look('update failed', 'error', hasDetail);

    // Ready, opening the game and the notice that it opened.
    await w.click('.play-btn');
    await w.settle('check', true, result('ready'));
    await w.look('ready, after an error', 'ready');
    await w.click('.play-btn');
    await w.look('launching', 'launching');
    await w.settle('jogos_abrir', true, 1);
    await w.look('launched', 'ready');

    // The server not open yet, last: it offers no way back to a check.
    await w.recheck();
    await w.settle('check', true, result('soon', { installed: false, localVersion: null }));
    await w.look('soon', 'soon');

    assert.deepEqual(w.faults, [], `${locale}: statuses seen: ${w.seen.join(', ')}`);
    assert.deepEqual(pageFaults, []);
    await context.close();
  });

  test(`${locale}: the local-test bar fits the window`, async () => {
    const local = { pastaJogo: '/home/jogador/Jogos/Velmora Teste Local/cliente', servidor: '127.0.0.1', porta: 1973 };
    const {
      page,
      context,
      faults: pageFaults,
    } = await world.open({
      locale,
      host: hostFor(locale, { local }, { check: result('ready'), probe: null }),
    });
    const w = walker(page);
    await w.look('local ready', 'ready', hasDetail);
    assert.deepEqual(w.faults, []);
    assert.deepEqual(pageFaults, []);
    await context.close();
  });
}
