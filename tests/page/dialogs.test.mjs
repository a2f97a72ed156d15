// Dialogs in headless Chromium: the keyboard stays inside an open dialog and comes back to
// what opened it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { settled, sharedWorld, shot } from './harness.mjs';

const world = sharedWorld();

const insideDialog = (page) =>
  page.evaluate(() => {
    const d = [...document.querySelectorAll('[role="dialog"]')].pop();
    return !!d && d.contains(document.activeElement) && document.activeElement !== d;
  });

test('Tab and Shift+Tab cycle inside the dialog; Escape closes it and the opener gets the focus back', async () => {
  const { page, context, faults } = await world.open({ query: '?cenario=install' });
  const dialog = page.getByRole('dialog', { name: 'Instalar o Velmora Online' });
  await dialog.waitFor();
  await page.keyboard.press('Escape');
  await dialog.waitFor({ state: 'detached' });
  const play = page.locator('.play-btn');
  await page.waitForFunction(() => document.querySelector('footer.bottombar')?.dataset.phase === 'install');
  await play.focus();
  await page.keyboard.press('Enter');
  await dialog.waitFor();
  await page.waitForFunction(() => document.activeElement?.textContent === 'Instalar aqui');

  const seen = new Set();
  for (let i = 0; i < 8; i++) {
    await page.keyboard.press('Tab');
    assert.equal(await insideDialog(page), true, `focus left the dialog after ${i + 1} Tab presses`);
    seen.add(
      await page.evaluate(
        () => document.activeElement.textContent || document.activeElement.getAttribute('aria-label'),
      ),
    );
  }
  // The close button, "Agora não" and "Instalar aqui" are all reached, nothing behind the backdrop.
  assert.deepEqual([...seen].sort(), ['Agora não', 'Fechar', 'Instalar aqui']);
  for (let i = 0; i < 5; i++) {
    await page.keyboard.press('Shift+Tab');
    assert.equal(await insideDialog(page), true, `focus left the dialog after ${i + 1} Shift+Tab presses`);
  }
  // A script putting the focus behind the backdrop is corrected.
  await page.evaluate(() => document.querySelector('.play-btn').focus());
  assert.equal(await insideDialog(page), true);

  await page.keyboard.press('Escape');
  await dialog.waitFor({ state: 'detached' });
  assert.equal(await page.evaluate(() => document.activeElement?.classList.contains('play-btn')), true);
  assert.deepEqual(faults, []);
  await context.close();
});

// Where every tab of the open dialog is, and where its tab row and box are.
const places = (page) =>
  page.evaluate(() => {
    const d = [...document.querySelectorAll('[role="dialog"]')].pop();
    const r = (e) => {
      const b = e.getBoundingClientRect();
      return { x: Math.round(b.x), y: Math.round(b.y), w: Math.round(b.width), h: Math.round(b.height) };
    };
    return {
      box: r(d),
      row: r(d.querySelector('[role="tablist"]')),
      tabs: [...d.querySelectorAll('[role="tab"]')].map((t) => ({ name: t.textContent.trim(), ...r(t) })),
    };
  });

test('a dialog with tabs keeps its size and place: each tab is clicked where the row first was', async () => {
  for (const [name, open] of [
    ['Configurações', async (page) => page.getByRole('button', { name: 'Configurações' }).click()],
    ['Minhas contas', null],
  ]) {
    const { page, context, faults } = await world.open({ query: open ? '' : '?modal=contas' });
    if (open) {
      await page.waitForFunction(() => document.querySelector('footer.bottombar')?.dataset.phase === 'ready', null, {
        timeout: 30_000,
      });
      await open(page);
    }
    const dialog = page.getByRole('dialog', { name });
    await dialog.waitFor();
    await settled(page);
    const first = await places(page);
    assert.ok(first.tabs.length >= 4, `${name}: tabs found`);
    // Every tab in turn and back to the first, each pressed where it stood when the dialog opened: a
    // press that lands on the backdrop would close the dialog.
    for (const tab of [...first.tabs.slice(1), first.tabs[0]]) {
      await page.mouse.click(tab.x + tab.w / 2, tab.y + tab.h / 2);
      await settled(page);
      assert.equal(await dialog.count(), 1, `${name}: the press on "${tab.name}" closed the dialog`);
      assert.equal(await dialog.getByRole('tab', { selected: true }).textContent(), tab.name);
      const now = await places(page);
      assert.deepEqual(now.box, first.box, `${name}: the box moved on "${tab.name}"`);
      assert.deepEqual(now.row, first.row, `${name}: the tab row moved on "${tab.name}"`);
    }
    // The body scrolls under the tab row, which stays whole and on top.
    const body = dialog.locator('.modal-body');
    await body.hover();
    await page.mouse.wheel(0, 2000);
    await page.waitForTimeout(200);
    assert.deepEqual((await places(page)).row, first.row, `${name}: scrolling moved the tab row`);
    const onTop = await page.evaluate(() =>
      [...document.querySelectorAll('[role="dialog"] [role="tab"]')].every((t) => {
        const b = t.getBoundingClientRect();
        return [b.top + 2, b.bottom - 2].every((y) => t.contains(document.elementFromPoint(b.x + b.width / 2, y)));
      }),
    );
    assert.equal(onTop, true, `${name}: the tab row is covered after scrolling`);
    assert.deepEqual(faults, []);
    await context.close();
  }
});

test('the close-all confirmation leaves the usage cards their size and print', async () => {
  const { page, context, faults } = await world.open({ query: '?modal=abertas' });
  const dialog = page.getByRole('dialog', { name: 'Minhas contas' });
  await dialog.waitFor();
  await settled(page);
  const cards = () =>
    page.evaluate(() =>
      [...document.querySelectorAll('.use-summary .use:not(.close-all)')].map((u) => ({
        w: Math.round(u.getBoundingClientRect().width),
        clipped: [...u.querySelectorAll('small, b, .use-label')].some(
          (e) => e.scrollWidth > e.clientWidth + 1 || e.getBoundingClientRect().right > u.getBoundingClientRect().right,
        ),
      })),
    );
  const before = await cards();
  assert.equal(before.length, 3);
  await dialog.getByRole('button', { name: 'Fechar todas' }).click();
  await dialog.locator('.confirm').waitFor();
  const after = await cards();
  assert.deepEqual(after, before, 'the usage cards changed when the confirmation showed');
  assert.equal(
    after.some((c) => c.clipped),
    false,
  );
  const inside = await page.evaluate(() => {
    const c = document.querySelector('.use-summary .confirm').getBoundingClientRect();
    const d = document.querySelector('[role="dialog"] .modal-body').getBoundingClientRect();
    return c.left >= d.left && c.right <= d.right;
  });
  assert.equal(inside, true, 'the confirmation fits in the dialog');
  await shot(page, 'contas-close-all-confirm');
  assert.deepEqual(faults, []);
  await context.close();
});

// Behind an open dialog the window is blurred, and the web view of the launcher blurs a part repainted on
// its own inside that part only: nothing there may change by itself while a dialog is open. The pointer
// opens the settings dialog from the settings button (its tip showing) and then wanders over the window
// while the page's timers run past a light band, crown steps and clock ticks: the window beside the dialog
// stays exactly as it was. Once the dialog closes the window moves again.
test('behind an open dialog nothing changes: no hover, no tip, no motion', async () => {
  const { page, context, faults } = await world.open({ clock: new Date('2026-03-09T15:00:05Z') });
  await page.waitForFunction(() => document.querySelector('footer')?.dataset.phase === 'ready');
  await settled(page);
  const gear = page.locator('.tb-pill.icon');
  await gear.hover();
  const tip = () => gear.evaluate((e) => getComputedStyle(e, '::after').visibility);
  await page.waitForFunction(
    () => getComputedStyle(document.querySelector('.tb-pill.icon'), '::after').opacity === '1',
  );
  await page.mouse.down();
  await page.mouse.up();
  const dialog = page.getByRole('dialog', { name: 'Configurações' });
  await dialog.waitFor();
  await settled(page);
  assert.equal(await tip(), 'hidden', 'the tip stays on behind the dialog');
  const regions = () =>
    page.evaluate(() =>
      ['.titlebar', '.stage', '.bottombar'].map((s) => getComputedStyle(document.querySelector(s)).pointerEvents),
    );
  assert.deepEqual(await regions(), ['none', 'none', 'none']);

  // The strips of the window left and right of the dialog box.
  const box = await page.locator('.modal').boundingBox();
  const right = {
    x: Math.ceil(box.x + box.width) + 2,
    y: 0,
    width: 1200 - Math.ceil(box.x + box.width) - 2,
    height: 720,
  };
  const left = { x: 0, y: 0, width: Math.floor(box.x) - 2, height: 720 };
  const look = async () =>
    Buffer.concat([await page.screenshot({ clip: left }), await page.screenshot({ clip: right })]);
  const opened = await look();
  await shot(page, 'dialog-behind-opened');
  for (const [x, y] of [
    [1100, 28],
    [60, 28],
    [1080, 670],
    [100, 580],
  ]) {
    await page.mouse.move(x, y, { steps: 4 });
    await page.clock.runFor(2000);
  }
  await settled(page);
  assert.ok(opened.equals(await look()), 'the window behind the dialog changed (see dialog-behind-*.png)');
  await shot(page, 'dialog-behind-later');
  assert.equal(await page.evaluate(() => document.querySelector('.shine-band').style.transform), '');

  await page.keyboard.press('Escape');
  await dialog.waitFor({ state: 'detached' });
  assert.deepEqual(await regions(), ['auto', 'auto', 'auto']);
  const before = await page.evaluate(() => document.querySelector('.clock-label').dataset.time);
  await page.clock.runFor(1500);
  assert.notEqual(await page.evaluate(() => document.querySelector('.clock-label').dataset.time), before);
  assert.deepEqual(faults, []);
  await context.close();
});
