// The account cards, the accounts dialog and the settings dialog in headless Chromium: sample
// data for the screenshots, a scripted bridge where the commands sent matter.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { fixtures, settled, sharedWorld, shot } from './harness.mjs';

const world = sharedWorld();

// The accounts here are light and reopen by themselves, as a new one starts.
const conta = (id, patch = {}) => fixtures.conta(id, { perfil: 'leve', reabrir: true, ...patch });
const { jogo } = fixtures;

function answers(extra = {}) {
  return fixtures.hostAnswers({
    info: fixtures.launcherInfo({
      links: {
        site: 'https://velmora.example/',
        register: 'https://velmora.example/registrar',
        discord: null,
        vote: null,
      },
    }),
    get_prefs: fixtures.prefs({ tweaks: ['b'] }),
    check: fixtures.checkResult('ready', {
      tweaks: [
        { id: 'a', nome: { pt: 'Mar claro', en: 'Bright sea' }, desc: { pt: 'Água clara.' }, bytes: 18_350_080 },
        { id: 'b', nome: { pt: 'Céu' }, desc: {}, bytes: 1024 },
      ],
    }),
    set_prefs: null,
    contas_marcar: null,
    jogo_mostrar: true,
    jogos_abrir: 1,
    ...extra,
  });
}

const calls = (page, cmd) => page.evaluate((c) => window.__fake.calls.filter((x) => x[0] === c).map((x) => x[1]), cmd);
const ready = (page) =>
  page.waitForFunction(() => document.querySelector('footer.bottombar')?.dataset.phase === 'ready', null, {
    timeout: 30_000,
  });

test('log-in card: labelled fields, blanks dropped, Enter submits, each error worded', async () => {
  const { page, context, faults } = await world.open({
    host: { answers: answers({ jogo_abrir_login: { reject: { code: 'login-account', detail: '' } } }) },
  });
  await ready(page);
  await shot(page, 'login-empty');
  const user = page.getByLabel('Conta', { exact: true });
  const pass = page.getByLabel('Senha', { exact: true });
  await pass.press('Enter');
  const alert = page.locator('.login-card [role="alert"]');
  await alert.waitFor();
  assert.equal(await alert.textContent(), 'Digite sua conta e senha.');
  assert.equal(
    await page.evaluate(() => document.activeElement?.getAttribute('autocomplete')),
    'username',
    'the empty user field takes the focus',
  );
  await shot(page, 'login-error-empty');

  await user.pressSequentially('ca pi\ttao');
  assert.equal(await user.inputValue(), 'capitao');
  assert.equal(await alert.count(), 0, 'typing clears the error');
  await pass.fill('segredo');
  await pass.press('Enter');
  await alert.waitFor();
  assert.equal(await alert.textContent(), 'Conta inválida: use só letras, números e símbolos, sem espaço.');
  assert.deepEqual((await calls(page, 'jogo_abrir_login'))[0], {
    lang: 'pt-BR',
    conta: 'capitao',
    senha: 'segredo',
    lembrar: true,
  });
  await shot(page, 'login-error-account');

  // A typed log-in refused by the game: its text follows in small print for codes 8, 9 and crash.
  for (const [codigo, text, detail] of [
    [9, 'O servidor recusou a entrada.', 'ban temporário'],
    [3, 'Senha incorreta.', null],
  ]) {
    await page.evaluate(
      ([c, d]) =>
        window.__fake.emit('jogo-fim', { contaId: '', apelido: '', codigo: c, texto: d ?? 'x', reabre: false }),
      [codigo, detail],
    );
    await page.waitForFunction(
      (t) => document.querySelector('.login-card [role="alert"]')?.textContent.startsWith(t),
      text,
    );
    assert.equal(await page.locator('.login-card .alert-detail').count(), detail ? 1 : 0);
    await shot(page, `login-error-${codigo}`);
  }
  assert.equal(await pass.inputValue(), '', 'a wrong password clears the field');
  assert.deepEqual(faults, []);
  await context.close();
});

test('accounts card: states, counter, tick, show and fix', async () => {
  const contas = [
    conta('main', { principal: true, perfil: 'normal' }),
    conta('sel'),
    conta('fila'),
    conta('caiu', { marcada: true }),
    conta('pw', { senhaErrada: true, temSenha: false }),
    conta('off'),
  ];
  const painel = fixtures.painel(
    [
      jogo('main', 'jogo', { personagem: 'Ravena' }),
      jogo('sel', 'selecao'),
      jogo('fila', 'fila'),
      jogo('caiu', 'caiu', { reabrirEm: 12 }),
    ],
    { abertos: 7 },
  );
  const { page, context, faults } = await world.open({
    host: { answers: answers({ contas_listar: contas, jogos_painel: painel }) },
  });
  await ready(page);
  const card = page.locator('.contas-card');
  assert.equal(await card.locator('.counter-text').textContent(), '7/6');
  assert.equal(await card.locator('.pip.lit').count(), 6);
  const row = (id) => card.locator(`.conta-row:has-text("${id.toUpperCase()}")`);
  assert.deepEqual(
    await card
      .locator('.conta-row')
      .evaluateAll((rows) =>
        rows.map((r) => [r.dataset.estado, r.querySelector('input').checked, r.querySelector('input').disabled]),
      ),
    [
      ['jogo', true, true],
      ['selecao', true, true],
      ['fila', true, true],
      ['caiu', true, false],
      ['senha', false, false],
      ['fechada', false, false],
    ],
  );
  assert.equal(await row('main').locator('small').textContent(), 'Ravena');
  await shot(page, 'contas-card-states');

  await row('sel').locator('.apelido').click();
  await row('fila').locator('.apelido').click();
  await row('off').locator('.apelido').click();
  await page.waitForFunction(() => window.__fake.calls.some((c) => c[0] === 'contas_marcar'));
  assert.deepEqual(await calls(page, 'jogo_mostrar'), [{ id: 'sel' }], 'a queued row does nothing');
  assert.deepEqual(await calls(page, 'contas_marcar'), [{ ids: ['caiu', 'off'] }]);
  assert.match(await page.locator('.play-sub').textContent(), /2/);

  await row('pw').getByRole('button', { name: 'Senha errada' }).click();
  const dialog = page.getByRole('dialog', { name: 'Minhas contas' });
  await dialog.waitFor();
  assert.match(await dialog.textContent(), /O servidor recusou a senha desta conta/);
  // The password field opens for a wrong password and takes the focus.
  await page.waitForFunction(() => document.activeElement?.type === 'password');
  await shot(page, 'contas-dialog-wrong-password');
  assert.deepEqual(faults, []);
  await context.close();
});

test('accounts tab: blank new account, save rules, errors and removal', async () => {
  const ten = Array.from({ length: 10 }, (_, i) => conta(`c${i}`, { principal: i === 0 }));
  const { page, context, faults } = await world.open({
    host: {
      answers: answers({
        contas_listar: ten,
        conta_salvar: { reject: { code: 'contas-cheias', detail: '' } },
        conta_remover: null,
      }),
    },
  });
  await ready(page);
  await page.getByRole('button', { name: '+ Adicionar' }).first().click();
  const dialog = page.getByRole('dialog', { name: 'Minhas contas' });
  await dialog.waitFor();
  assert.equal(
    await dialog.getByRole('button', { name: '+ Adicionar conta' }).count(),
    0,
    'no add button with 10 saved',
  );
  await page.waitForFunction(() => document.activeElement?.autocomplete === 'username', null, { timeout: 30_000 });
  const save = dialog.getByRole('button', { name: 'Salvar' });
  assert.equal(await save.isDisabled(), true);
  await dialog.getByLabel('Conta', { exact: true }).pressSequentially('nova conta');
  assert.equal(await dialog.getByLabel('Conta', { exact: true }).inputValue(), 'novaconta');
  assert.equal(await save.isDisabled(), true, 'a new account needs a password');
  await dialog.getByLabel('Senha', { exact: true }).fill('pw');
  await dialog.getByLabel('Senha', { exact: true }).press('Enter');
  await dialog.locator('[role="alert"]').waitFor();
  assert.equal(
    await dialog.locator('[role="alert"]').textContent(),
    'Já há 10 contas salvas. Remova uma para adicionar outra.',
  );
  const sent = (await calls(page, 'conta_salvar'))[0].v;
  assert.deepEqual(sent, {
    id: null,
    apelido: '',
    conta: 'novaconta',
    senha: 'pw',
    perfil: 'leve',
    reabrir: true,
    principal: false,
  });
  await shot(page, 'contas-tab-full');

  // A saved account: only the nickname changed sends no password; removal asks first.
  await dialog.getByRole('button', { name: /^C3/ }).click();
  await page.evaluate(
    () =>
      (window.__fake.answers.conta_salvar = {
        id: 'c3',
        apelido: 'Farm',
        conta: 'login_c3',
        principal: false,
        perfil: 'leve',
        reabrir: true,
        marcada: false,
        senhaErrada: false,
        temSenha: true,
      }),
  );
  await dialog.getByLabel('Apelido').fill('Farm');
  await save.click();
  await dialog.getByRole('status').filter({ hasText: 'Salvo' }).waitFor();
  assert.equal((await calls(page, 'conta_salvar'))[1].v.senha, null);
  await dialog.getByRole('button', { name: 'Remover deste PC' }).click();
  assert.match(await dialog.textContent(), /Remover C3 deste PC\?/, 'named by the saved account');
  await shot(page, 'contas-tab-remove-confirm');
  await dialog.getByRole('button', { name: 'Remover', exact: true }).click();
  await page.waitForFunction(() => window.__fake.calls.some((c) => c[0] === 'conta_remover'));
  assert.deepEqual(await calls(page, 'conta_remover'), [{ id: 'c3' }]);
  assert.deepEqual(faults, []);
  await context.close();
});

test('accounts dialog tabs in sample data, keyboard order and Escape', async () => {
  for (const tab of ['contas', 'abertas', 'janelas', 'regras']) {
    const { page, context, faults } = await world.open({ query: `?modal=${tab}` });
    const dialog = page.getByRole('dialog', { name: 'Minhas contas' });
    await dialog.waitFor();
    await settled(page);
    assert.equal(
      await page.evaluate(() => document.activeElement?.getAttribute('aria-selected')),
      'true',
      'the starting tab has the focus',
    );
    if (tab === 'abertas') {
      assert.equal(await dialog.locator('tbody tr').count(), 6);
      assert.match(await dialog.locator('tr[data-estado="caiu"]').textContent(), /tentativa 1 de 3/);
      await dialog.getByRole('button', { name: 'Fechar todas' }).click();
      assert.match(await dialog.textContent(), /Fechar os 2 jogos\?/);
    }
    if (tab === 'janelas') {
      await dialog.getByRole('combobox').waitFor();
      assert.deepEqual(await dialog.getByRole('combobox').locator('option').allTextContents(), [
        'Monitor 1 (1920 × 1080)',
        'Monitor 2 (1366 × 768)',
      ]);
    }
    if (tab === 'regras') {
      // The sample feed's rules: its own intro, and the built-in list where its list is empty.
      assert.match(await dialog.textContent(), /até 6 contas abertas por computador/);
      assert.match(await dialog.textContent(), /Deixar um alt na barraca vendendo/);
      assert.equal(await dialog.locator('.callout b').first().textContent(), '6 contas');
    }
    await shot(page, `contas-dialog-${tab}`);
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
    assert.deepEqual(faults, []);
    await context.close();
  }
});

test('settings: save order, check after a theme change, error in the footer', async () => {
  const gs = {
    exists: true,
    fullScreen: false,
    resolution: 2,
    fps: 90,
    uiScale: 0,
    texture: 0,
    showFps: false,
    music: 0,
    effects: 70,
    uiHd: 0,
    tema: 1,
  };
  const { page, context, faults } = await world.open({
    screen: { availWidth: 1366, availHeight: 728 },
    host: { answers: answers({ get_game_settings: gs, set_game_settings: null }) },
  });
  await ready(page);
  await page.getByRole('button', { name: 'Configurações' }).click();
  const dialog = page.getByRole('dialog', { name: 'Configurações' });
  await dialog.waitFor();
  await dialog.getByRole('radiogroup', { name: 'Limite de FPS' }).waitFor();
  assert.equal(
    await dialog.getByRole('radiogroup', { name: 'Limite de FPS' }).locator('[aria-checked="true"]').count(),
    0,
    'fps 90 is no option',
  );
  await shot(page, 'settings-video');
  await dialog.getByRole('tab', { name: 'Áudio' }).click();
  assert.match(await dialog.textContent(), /Mudo/);
  await dialog.getByRole('tab', { name: 'Tweaks' }).click();
  await shot(page, 'settings-tweaks');
  await dialog.getByRole('tab', { name: 'Vídeo' }).click();
  await dialog.getByRole('radiogroup', { name: 'Tema da interface' }).getByRole('radio', { name: 'Escuro' }).click();
  const checksBefore = (await calls(page, 'check')).length;
  await dialog.getByRole('button', { name: 'Salvar' }).click();
  await dialog.waitFor({ state: 'detached' });
  await page.waitForFunction((n) => window.__fake.calls.filter((c) => c[0] === 'check').length > n, checksBefore);
  const order = await page.evaluate(() =>
    window.__fake.calls.map((c) => c[0]).filter((c) => ['set_game_settings', 'set_prefs', 'check'].includes(c)),
  );
  assert.deepEqual(order.slice(-3), ['set_game_settings', 'set_prefs', 'check']);
  assert.deepEqual((await calls(page, 'set_game_settings'))[0].v, { ...gs, tema: 0 }, 'fps 90 saved unchanged');
  assert.deepEqual((await calls(page, 'check')).pop(), { full: false });

  // A refused write keeps the dialog open with the words of its code.
  await ready(page);
  await page.evaluate(() => (window.__fake.answers.set_game_settings = { reject: { code: 'busy', detail: 'x' } }));
  await page.getByRole('button', { name: 'Configurações' }).click();
  await dialog.getByRole('button', { name: 'Salvar' }).click();
  await dialog.locator('.foot-error').waitFor();
  assert.equal(await dialog.locator('.foot-error').textContent(), 'Espere a atualização terminar.');
  await shot(page, 'settings-error');
  assert.deepEqual(faults, []);
  await context.close();
});

test('settings without an installed game: fields disabled, only preferences saved', async () => {
  const { page, context, faults } = await world.open({ query: '?cenario=install' });
  await page.getByRole('dialog', { name: 'Instalar o Velmora Online' }).waitFor();
  await page.keyboard.press('Escape');
  await page.getByRole('button', { name: 'Configurações' }).click();
  const dialog = page.getByRole('dialog', { name: 'Configurações' });
  await dialog.getByText('Instale o jogo para mudar as opções de vídeo e áudio.').waitFor();
  await dialog.locator('fieldset').waitFor();
  assert.equal(await dialog.locator('fieldset').evaluate((f) => f.disabled), true);
  await shot(page, 'settings-not-installed');
  await dialog.getByRole('tab', { name: 'Launcher' }).click();
  assert.match(await dialog.textContent(), /C:\\Jogos\\Velmora/);
  await shot(page, 'settings-launcher');
  assert.deepEqual(faults, []);
  await context.close();
});

// A click where a form's action is drawn must land on it, without scrolling, in every language: the accounts
// form grows taller than the dialog's body once the password field opens.
const landsOn = (button) =>
  button.evaluate((b) => {
    const r = b.getBoundingClientRect();
    const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
    return hit === b || b.contains(hit) ? 'itself' : (hit?.closest('[class]')?.className ?? String(hit));
  });

for (const [locale, manage, changePassword] of [
  ['pt-BR', 'Gerenciar contas', 'Trocar senha'],
  ['en', 'Manage accounts', 'Change password'],
  ['es', 'Administrar cuentas', 'Cambiar contraseña'],
]) {
  test(`accounts form in ${locale}: Save is seen and takes a click where it stands, in every state of the form`, async () => {
    const contas = [conta('main', { principal: true }), conta('pw', { senhaErrada: true, temSenha: false })];
    const { page, context, faults } = await world.open({
      locale,
      host: { answers: answers({ contas_listar: contas, conta_salvar: contas[0] }) },
    });
    await ready(page);
    await page.getByRole('button', { name: manage }).click();
    const dialog = page.getByRole('dialog');
    await dialog.waitFor();
    await settled(page);
    const form = dialog.locator('form.conta-form');
    const save = form.locator('button[type="submit"]');

    // The saved account with its password field opened: the state a player met.
    await form.getByRole('button', { name: changePassword }).click();
    await form.locator('input[type="password"]').fill('nova');
    assert.equal(await landsOn(save), 'itself', 'after changing the password');
    await shot(page, `contas-form-password-${locale}`);
    const box = await save.boundingBox();
    await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
    await page.waitForFunction(() => window.__fake.calls.some((c) => c[0] === 'conta_salvar'), null, {
      timeout: 30_000,
    });
    assert.equal((await calls(page, 'conta_salvar'))[0].v.senha, 'nova');

    // A wrong password opens the field with a warning above it; a new account shows every field.
    await dialog.locator('.conta-pick', { hasText: 'PW' }).click();
    await form.locator('.callout.warn').waitFor();
    assert.equal(await landsOn(save), 'itself', 'with the wrong-password warning');
    await dialog.locator('.conta-pick.add').click();
    await form.locator('.form-title').waitFor();
    assert.equal(await landsOn(save), 'itself', 'for a new account');
    assert.deepEqual(faults, []);
    await context.close();
  });
}
