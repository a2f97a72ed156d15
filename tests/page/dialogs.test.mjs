// Dialogs in headless Chromium: the keyboard stays inside an open dialog and comes back to
// what opened it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { sharedWorld } from './harness.mjs';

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
    seen.add(await page.evaluate(() => document.activeElement.textContent || document.activeElement.getAttribute('aria-label')));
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
