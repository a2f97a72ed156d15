// What keeps an idle window busy: endless animations. They may only move transform and
// opacity, and they stop while the page cannot be seen.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { sharedWorld } from './harness.mjs';

const world = sharedWorld();

// Opens the page and waits until its footer shows `phase`.
async function openIn(phase, options) {
  const opened = await world.open(options);
  await opened.page.waitForFunction((p) => document.querySelector('footer')?.dataset.phase === p, phase);
  return opened;
}

function endless(page) {
  return page.evaluate(() =>
    document
      .getAnimations()
      .filter((a) => a.effect.getTiming().iterations === Infinity)
      .map((a) => ({
        name: a.animationName,
        state: a.playState,
        props: [...new Set(a.effect.getKeyframes().flatMap((k) => Object.keys(k)))].filter(
          (p) => !['offset', 'easing', 'composite', 'computedOffset'].includes(p),
        ),
      })),
  );
}

for (const [query, expected] of [
  ['', []],
  ['?cenario=soon', ['pulso']],
  ['?cenario=update', ['stripes']],
]) {
  test(`endless animations move only transform and opacity${query ? ` (${query.slice(1)})` : ''}`, async () => {
    const phase = query.includes('update') ? 'updating' : query.includes('soon') ? 'soon' : 'ready';
    const { page, context, faults } = await openIn(phase, { query });
    const list = await endless(page);
    for (const name of expected)
      assert.ok(
        list.some((a) => a.name === name),
        `${name} runs: ${JSON.stringify(list)}`,
      );
    for (const a of list)
      assert.deepEqual(
        a.props.filter((p) => p !== 'transform' && p !== 'opacity'),
        [],
        `${a.name} moves ${a.props}`,
      );
    assert.deepEqual(faults, []);
    await context.close();
  });
}

// The page's timers run on the test's clock, stopped: time moves only when the test moves it, so what
// is seen does not depend on how fast a loaded machine runs the page.
const START = new Date('2026-03-09T15:00:05Z');
async function stopClock(page) {
  await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1000);
}

// The crown's places over `ms` of the page's time, read every 100 ms of it.
async function crownPlaces(page, ms) {
  const seen = new Set();
  for (let t = 0; t < ms; t += 100) {
    await page.clock.runFor(100);
    seen.add(await page.evaluate(() => getComputedStyle(document.querySelector('.crown')).transform));
  }
  return [...seen].sort();
}

const setHidden = (page, hidden) =>
  page.evaluate((h) => {
    Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => (h ? 'hidden' : 'visible') });
    document.dispatchEvent(new Event('visibilitychange'));
  }, hidden);

test('the crown bobs up 4 px and back in whole pixels, and holds still while the page is hidden', async () => {
  const { page, context } = await openIn('ready', { clock: START });
  // Once moving it keeps a transform even at the bottom: taking it off repaints the whole title bar.
  await page.waitForFunction(() => document.querySelector('.crown').style.transform !== '');
  await stopClock(page);
  const up = (px) => `matrix(1, 0, 0, 1, 0, ${px ? -px : 0})`;
  assert.deepEqual(await crownPlaces(page, 7000), [0, 1, 2, 3, 4].map(up).sort());
  await setHidden(page, true);
  await page.clock.runFor(700);
  assert.equal((await crownPlaces(page, 2000)).length, 1, 'the crown moved while hidden');
  await setHidden(page, false);
  assert.ok((await crownPlaces(page, 3000)).length > 1, 'the crown did not move again once seen');
  await context.close();
});

test('a hidden page pauses every endless animation and resumes when seen again', async () => {
  const { page, context } = await openIn('soon', { query: '?cenario=soon' });
  await setHidden(page, true);
  const paused = await endless(page);
  assert.ok(paused.some((a) => a.name === 'pulso'));
  assert.deepEqual(
    paused.filter((a) => a.state !== 'paused'),
    [],
  );
  await setHidden(page, false);
  assert.deepEqual(
    (await endless(page)).filter((a) => a.state !== 'running'),
    [],
  );
  await context.close();
});

test('reduced motion stops the crown but the play button still shines', async () => {
  const { page, context } = await openIn('ready', { reducedMotion: 'reduce', clock: START });
  await stopClock(page);
  assert.deepEqual(await crownPlaces(page, 2000), ['none']);
  const shines = () => page.evaluate(() => document.querySelector('.play-btn .shine-band')?.style.transform || '');
  let band = await shines();
  for (let t = 0; !band && t < 15_000; t += 10) {
    await page.clock.runFor(10);
    band = await shines();
  }
  assert.ok(band, 'the band did not sweep within 15 s');
  await context.close();
});

// The button clips the band: a frame that shows none of it would cost a repaint for nothing.
test('the light band sweeps in a few whole frames, each showing some of it, and comes to rest', async () => {
  const { page, context } = await openIn('ready', { clock: START });
  await stopClock(page);
  // Where the band stands after each 10 ms of the page's time; null once it rests.
  const look = () =>
    page.evaluate(() => {
      const band = document.querySelector('.play-btn .shine-band');
      if (band.style.transform === '') return null;
      const b = band.getBoundingClientRect();
      const clip = band.parentElement.getBoundingClientRect();
      return {
        at: band.style.transform,
        place: getComputedStyle(band).transform,
        unseen: b.right <= clip.left || b.left >= clip.right,
      };
    });
  let now = await look();
  for (let t = 0; now === null && t < 15_000; t += 10) {
    await page.clock.runFor(10);
    now = await look();
  }
  assert.ok(now, 'no sweep within 15 s');
  const values = new Set();
  const unseen = new Set();
  for (let t = 0; now !== null && t < 5000; t += 10) {
    values.add(now.place);
    if (now.unseen) unseen.add(now.at);
    await page.clock.runFor(10);
    now = await look();
  }
  assert.equal(now, null, 'the band never came to rest');
  const seen = {
    values: [...values],
    unseen: [...unseen],
    rest: await page.evaluate(() => getComputedStyle(document.querySelector('.play-btn .shine-band')).transform),
  };
  assert.ok(seen.values.length >= 3, `the band moved through ${seen.values.length} place(s)`);
  assert.ok(seen.values.length <= 14, `the band was drawn in ${seen.values.length} places in one sweep`);
  assert.deepEqual(seen.unseen, [], 'places where the button shows none of the band');
  assert.equal(seen.rest, 'none');
  await context.close();
});

// Drawn without a graphics card, changes in distant parts of the page that land in one frame are
// repainted as one rectangle spanning them: the clock, the crown and the two light bands take turns.
test('timed changes in different parts of the page never land together', async () => {
  const { page, context } = await openIn('ready');
  const changes = await page.evaluate(
    () =>
      new Promise((done) => {
        const source = (node) => {
          const el = node.nodeType === 1 ? node : node.parentElement;
          if (el.closest('.crown')) return 'crown';
          if (el.closest('.play-btn')) return 'play';
          if (el.closest('.shine-band')) return 'vote';
          if (el.closest('.server-clock')) return 'clock';
          return null;
        };
        const seen = [];
        const watch = new MutationObserver((records) => {
          const at = performance.now();
          for (const r of records) {
            const from = source(r.target);
            if (from) seen.push({ at, from });
          }
        });
        watch.observe(document.body, {
          subtree: true,
          attributes: true,
          attributeFilter: ['style'],
          characterData: true,
          childList: true,
        });
        setTimeout(() => {
          watch.disconnect();
          done(seen);
        }, 8000);
      }),
  );
  for (const from of ['crown', 'play', 'vote', 'clock'])
    assert.ok(
      changes.some((c) => c.from === from),
      `no ${from} change in 8 s`,
    );
  const close = [];
  for (let i = 1; i < changes.length; i++) {
    const [a, b] = [changes[i - 1], changes[i]];
    if (a.from !== b.from && b.at - a.at < 30)
      close.push(`${a.from} then ${b.from} ${(b.at - a.at).toFixed(1)} ms apart`);
  }
  assert.deepEqual(close, []);
  await context.close();
});

// A text edited in place keeps the web engine waking at the screen's rate for a good part of a second
// after the change, and a text replaced whole repaints the stage around it: while the page sits idle its
// clock ticks by moving digits, and the showcase renders once a minute, not at each tick.
test('the idle page edits and replaces no text while its clock ticks', async () => {
  const { page, context } = await openIn('ready', { clock: new Date('2026-03-09T15:00:05Z') });
  const seen = await page.evaluate(
    () =>
      new Promise((done) => {
        const texts = [];
        const times = new Set();
        const watch = new MutationObserver((records) => {
          for (const r of records) {
            if (r.type === 'attributes') times.add(r.target.dataset.time);
            else if (r.type === 'characterData' || [...r.addedNodes, ...r.removedNodes].some((n) => n.nodeType === 3))
              texts.push(`${r.type} in ${(r.target.nodeType === 3 ? r.target.parentElement : r.target)?.className}`);
          }
        });
        watch.observe(document.body, {
          subtree: true,
          characterData: true,
          childList: true,
          attributeFilter: ['data-time'],
        });
        setTimeout(() => {
          watch.disconnect();
          done({ texts, times: times.size });
        }, 4000);
      }),
  );
  assert.ok(seen.times >= 3, `the clock showed ${seen.times} time(s) in 4 s`);
  assert.deepEqual(seen.texts, []);
  const shown = await page.evaluate(() => {
    const columns = [...document.querySelectorAll('.clock-column')];
    const digit = (c) =>
      Math.round(-new DOMMatrix(getComputedStyle(c).transform).m42 / (c.getBoundingClientRect().height / 10));
    return [document.querySelector('.clock-label').dataset.time, columns.map(digit).join('')];
  });
  assert.equal(shown[1], shown[0].replace(/:/g, ''), 'the digits shown are the time');
  await context.close();
});
