import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Api } from '../bridge/api';
import type { CheckResult, ContaView, FeedResponse } from '../bridge/types';
import { checkResult, conta, gameSettings, launcherInfo, painel as painelOf, prefs } from '../testing/fixtures';
import { RootController, type RootDeps } from './controller';
import { fitZoom, largestFittingSize } from './window';

type Handler = (p: any) => void;

const result = checkResult;
const painel = (...jogos: [string, string][]) => painelOf(jogos);

/** A native side that answers from plain values; every call is recorded by its command name. */
function fakeApi(overrides: Partial<Record<keyof Api, any>> = {}) {
  const handlers: Record<string, Handler> = {};
  const sub = (event: string) =>
    vi.fn(async (h: Handler) => {
      handlers[event] = h;
      return () => delete handlers[event];
    });
  const api = {
    info: vi.fn(async () => launcherInfo({ siteUrl: '', links: { discord: 'https://d' } })),
    check: vi.fn(async () => result('ready')),
    update: vi.fn(async () => result('ready')),
    cancel: vi.fn(async () => null),
    feed: vi.fn(async (): Promise<FeedResponse> => {
      throw { code: 'network', detail: '' };
    }),
    getGameSettings: vi.fn(async () => gameSettings({ fullScreen: true, resolution: 0 })),
    setGameSettings: vi.fn(async () => null),
    getPrefs: vi.fn(async () => prefs()),
    setPrefs: vi.fn(async () => null),
    contasListar: vi.fn(async () => [] as ContaView[]),
    contaSalvar: vi.fn(),
    contaRemover: vi.fn(),
    contasMarcar: vi.fn(async () => null),
    jogosPainel: vi.fn(async () => painel()),
    monitores: vi.fn(),
    jogosAbrir: vi.fn(async (ids: string[]) => ids.length),
    jogoAbrirLogin: vi.fn(async () => null),
    jogoAguardar: vi.fn(async () => null),
    jogoMostrar: vi.fn(async () => true),
    jogoFechar: vi.fn(),
    jogosFecharTodos: vi.fn(),
    jogosOrganizar: vi.fn(),
    relatarLag: vi.fn(),
    enviarCrash: vi.fn(async () => []),
    localLogin: vi.fn(async () => null),
    jogoAbrirLocalSalvo: vi.fn(async () => null),
    localEsquecer: vi.fn(async () => null),
    probe: vi.fn(async () => 12),
    openUrl: vi.fn(async () => null),
    openFolder: vi.fn(),
    onProgress: sub('progress'),
    on: vi.fn(),
    onJogos: sub('jogos'),
    onJogoFim: sub('jogo-fim'),
    onJogoErro: sub('jogo-erro'),
    onReabrir: sub('reabrir'),
    ...overrides,
  };
  return { api: api as unknown as Api & typeof api, handlers };
}

const win = {
  show: vi.fn(async () => {}),
  setFocus: vi.fn(async () => {}),
  setSize: vi.fn(async () => {}),
  center: vi.fn(async () => {}),
  minimize: vi.fn(async () => {}),
  close: vi.fn(async () => {}),
};

let clock = 1_000_000;
function make(overrides: Partial<Record<keyof Api, any>> = {}, deps: Partial<RootDeps> = {}) {
  const fake = fakeApi(overrides);
  const store = new Map<string, string>();
  const storage = {
    getItem: (k: string) => store.get(k) ?? null,
    setItem: (k: string, v: string) => void store.set(k, v),
  } as Storage;
  const ctl = new RootController({
    api: fake.api,
    win,
    inHost: false,
    storage,
    browserTag: 'pt-BR',
    now: () => clock,
    screen: () => ({ availWidth: 1920, availHeight: 1040 }),
    focusUser: vi.fn(),
    focusPassword: vi.fn(),
    ...deps,
  });
  return { ctl, ...fake, store };
}

/** Lets every pending promise chain run to its end. */
async function settle() {
  for (let i = 0; i < 30; i++) await Promise.resolve();
  await vi.advanceTimersByTimeAsync(0);
}

beforeEach(() => {
  vi.useFakeTimers();
  clock = 1_000_000;
});
afterEach(() => {
  vi.useRealTimers();
});

describe('start-up and the phase machine', () => {
  it('runs the start-up chain in order, then the check and the crash check', async () => {
    const { ctl, api } = make();
    ctl.mount();
    await settle();
    const order = [api.info, api.getPrefs, api.contasListar, api.jogosPainel, api.check, api.enviarCrash].map(
      (f) => f.mock.invocationCallOrder[0],
    );
    expect(order).toEqual([...order].sort((a, b) => a - b));
    expect(api.check).toHaveBeenCalledWith(false);
    expect(ctl.state.phase).toBe('ready');
  });

  it('failed info and prefs do not stop the check', async () => {
    const { ctl, api } = make({
      info: vi.fn(async () => {
        throw 'Command info not found';
      }),
    });
    ctl.mount();
    await settle();
    expect(api.getPrefs).not.toHaveBeenCalled();
    expect(api.check).toHaveBeenCalledTimes(1);
    expect(ctl.state.info).toBeNull();
  });

  it('"update" starts the update at once; a cancel pauses it and the primary button resumes through a check', async () => {
    const { ctl, api } = make({
      check: vi.fn(async () => result('update')),
      update: vi.fn(async () => {
        throw { code: 'cancelled', detail: '' };
      }),
    });
    ctl.mount();
    await settle();
    expect(api.update).toHaveBeenCalledTimes(1);
    expect(ctl.state.phase).toBe('paused');
    api.update.mockResolvedValueOnce(result('ready'));
    ctl.primary();
    await settle();
    expect(api.check).toHaveBeenCalledTimes(2);
    expect(api.update).toHaveBeenCalledTimes(2);
    expect(ctl.state.phase).toBe('ready');
  });

  it('an update failure other than cancel shows the error', async () => {
    const { ctl } = make({
      check: vi.fn(async () => result('update')),
      update: vi.fn(async () => {
        throw { code: 'space', detail: 'os error 112' };
      }),
    });
    ctl.mount();
    await settle();
    expect(ctl.state.phase).toBe('error');
    expect(ctl.state.barError).toEqual({ code: 'space', detail: 'os error 112' });
  });

  it('the install dialog opens by itself only the first time', async () => {
    const { ctl } = make({ check: vi.fn(async () => result('install', { installed: false })) });
    ctl.mount();
    await settle();
    expect(ctl.state).toMatchObject({ phase: 'install', installOpen: true });
    ctl.closeDialog('install');
    await ctl.check(false);
    expect(ctl.state).toMatchObject({ phase: 'install', installOpen: false });
    ctl.primary();
    expect(ctl.state.installOpen).toBe(true);
  });

  it('the install offer shows over a dialog the player has open; an update closes it', async () => {
    let answer!: (r: CheckResult) => void;
    const { ctl } = make({
      check: vi.fn(() => new Promise<CheckResult>((r) => (answer = r))),
      update: vi.fn(async () => result('ready')),
    });
    ctl.mount();
    await settle();
    ctl.openDialog({ kind: 'contas', tab: 'contas', conta: null });
    answer(result('install', { installed: false }));
    await settle();
    expect(ctl.state).toMatchObject({ installOpen: true, dialog: { kind: 'contas', tab: 'contas', conta: null } });
    ctl.closeDialog('settings');
    expect(ctl.state).toMatchObject({ installOpen: true, dialog: { kind: 'contas' } });
    await ctl.update(false);
    expect(ctl.state).toMatchObject({ installOpen: false, dialog: { kind: 'contas' } });
    ctl.closeDialog('contas');
    expect(ctl.state.dialog).toBeNull();
  });

  it('offline holds the answer error for the bar; a check failure shows phase error', async () => {
    const error = { code: 'network', detail: 'x', reason: 'dns' };
    const { ctl, api } = make({ check: vi.fn(async () => result('offline', { error })) });
    ctl.mount();
    await settle();
    expect(ctl.state).toMatchObject({ phase: 'offline', barError: error });
    api.check.mockRejectedValueOnce('Command check not found');
    await ctl.check(false);
    expect(ctl.state).toMatchObject({
      phase: 'error',
      barError: { code: 'unknown', detail: 'Command check not found' },
    });
  });

  it('a second check while one runs is dropped', async () => {
    let release!: (r: CheckResult) => void;
    const { ctl, api } = make({ check: vi.fn(() => new Promise<CheckResult>((r) => (release = r))) });
    const first = ctl.check(false);
    await ctl.check(true);
    expect(api.check).toHaveBeenCalledTimes(1);
    release(result('ready'));
    await first;
    expect(ctl.state.phase).toBe('ready');
  });

  it('repair closes the settings dialog and checks every file', async () => {
    const { ctl, api } = make();
    ctl.openDialog({ kind: 'settings' });
    ctl.repair();
    await settle();
    expect(ctl.state.dialog).toBeNull();
    expect(api.check).toHaveBeenCalledWith(true);
  });
});

describe('first install', () => {
  it('with videoInit false writes windowed mode and the largest fitting size, then marks it done', async () => {
    const { ctl, api } = make({
      getPrefs: vi.fn(async () => prefs({ locale: 'en', afterLaunch: 'keep', videoInit: false })),
    });
    expect(await ctl.update(true)).toBe(true);
    expect(api.setGameSettings).toHaveBeenCalledWith(expect.objectContaining({ fullScreen: false, resolution: 4 }));
    expect(api.setPrefs).toHaveBeenCalledWith(prefs({ locale: 'en', afterLaunch: 'keep', videoInit: true }));
    expect(ctl.state.prefs?.videoInit).toBe(true);
  });

  it('with videoInit already true writes nothing', async () => {
    const { ctl, api } = make();
    await ctl.update(true);
    expect(api.getGameSettings).not.toHaveBeenCalled();
    expect(api.setPrefs).not.toHaveBeenCalled();
  });

  it.each([
    [1960, 1140, 5],
    [1920, 1080, 4],
    [1366, 728, 1],
    [800, 600, 0],
  ])('screen %d × %d fits size index %d', (w, h, idx) => {
    expect(largestFittingSize(w, h)).toBe(idx);
  });
});

describe('window fit', () => {
  it.each([
    [1224, 744, 1],
    [1223, 900, 1199 / 1200],
    [1366, 728, 704 / 720],
  ])('screen %d × %d', (w, h, zoom) => {
    expect(fitZoom(w, h)).toBeCloseTo(zoom, 10);
  });

  it('inside the launcher a small screen shrinks and centres the window before showing it', async () => {
    const calls: string[] = [];
    const w = {
      ...win,
      setSize: vi.fn(async (a: number, b: number) => void calls.push(`size ${a}x${b}`)),
      center: vi.fn(async () => void calls.push('center')),
      show: vi.fn(async () => void calls.push('show')),
      setFocus: vi.fn(async () => void calls.push('focus')),
    };
    const setZoom = vi.fn();
    const { ctl } = make({}, { inHost: true, win: w, setZoom, screen: () => ({ availWidth: 1366, availHeight: 728 }) });
    ctl.mount();
    await settle();
    expect(setZoom).toHaveBeenCalledWith(704 / 720);
    expect(calls).toEqual(['size 1173x704', 'center', 'show', 'focus']);
  });
});

describe('play', () => {
  async function ready(overrides: Partial<Record<keyof Api, any>> = {}) {
    const m = make(overrides);
    m.ctl.mount();
    await settle();
    return m;
  }

  it('checks first only when the last check is more than 60 s old, and never after an offline answer', async () => {
    const { ctl, api } = await ready({ contasListar: vi.fn(async () => [conta('c1', { principal: true })]) });
    clock += 60_000;
    await ctl.play();
    expect(api.check).toHaveBeenCalledTimes(1);
    expect(api.jogosAbrir).toHaveBeenLastCalledWith(['c1'], 'pt-BR', false);
    clock += 61_000;
    await ctl.play();
    expect(api.check).toHaveBeenCalledTimes(2);

    api.check.mockResolvedValue(result('offline', { error: { code: 'network', detail: '' } }));
    clock += 61_000;
    await ctl.check(false);
    clock += 600_000;
    await ctl.play();
    expect(api.check).toHaveBeenCalledTimes(3);
    expect(api.jogosAbrir).toHaveBeenCalledTimes(3);
    expect(ctl.state.phase).toBe('offline');
  });

  it('a failed pre-launch check does not stop the launch', async () => {
    const { ctl, api } = await ready({ contasListar: vi.fn(async () => [conta('c1', { principal: true })]) });
    clock += 61_000;
    api.check.mockRejectedValueOnce({ code: 'network', detail: '' });
    await ctl.play();
    expect(api.jogosAbrir).toHaveBeenCalledTimes(1);
    expect(ctl.state.phase).toBe('ready');
  });

  it('opens only the closed ticked accounts; with none ticked and the principal open, shows it', async () => {
    const contas = [conta('c1', { principal: true }), conta('c2', { marcada: true }), conta('c3', { marcada: true })];
    const { ctl, api, handlers } = await ready({ contasListar: vi.fn(async () => contas) });
    handlers.jogos(painel(['c2', 'jogo']));
    await ctl.play();
    expect(api.jogosAbrir).toHaveBeenLastCalledWith(['c3'], 'pt-BR', false);
    expect(ctl.state.launched).toBe(true);
    await vi.advanceTimersByTimeAsync(8_000);
    expect(ctl.state.launched).toBe(false);

    ctl.tick('c3', false);
    expect(api.contasMarcar).toHaveBeenLastCalledWith(['c2']);
    handlers.jogos(painel(['c1', 'selecao'], ['c2', 'jogo']));
    await ctl.play();
    expect(api.jogoMostrar).toHaveBeenCalledWith('c1');
    expect(api.jogosAbrir).toHaveBeenCalledTimes(1);
  });

  it('a ticked account without a password opens the accounts dialog on it instead', async () => {
    const contas = [conta('c1', { principal: true }), conta('c2', { marcada: true, temSenha: false })];
    const { ctl, api } = await ready({ contasListar: vi.fn(async () => contas) });
    await ctl.play();
    expect(ctl.state.dialog).toEqual({ kind: 'contas', tab: 'contas', conta: 'c2' });
    expect(api.jogosAbrir).not.toHaveBeenCalled();
  });

  it('an automatic reopen refused for a missing password reloads the accounts and waits', async () => {
    const contas = [conta('c2', { temSenha: false, principal: true })];
    const { ctl, api, handlers } = await ready({
      contasListar: vi.fn(async () => contas),
      jogosAbrir: vi.fn(async () => {
        throw { code: 'sem-senha', detail: 'C2' };
      }),
    });
    handlers.reabrir({ contaId: 'c2' });
    await settle();
    expect(api.jogosAbrir).toHaveBeenCalledWith(['c2'], 'pt-BR', true);
    expect(api.contasListar).toHaveBeenCalledTimes(2);
    expect(api.jogoAguardar).toHaveBeenCalledWith('c2');
    expect(ctl.state.contasMsg?.msg).toBe('Digite a senha de novo em Gerenciar contas: C2.');
    expect(ctl.state.phase).toBe('ready');
  });

  it('a typed log-in needs account and password, and focuses the missing field', async () => {
    const { ctl, api } = await ready();
    await ctl.play();
    expect(ctl.state.loginError?.code).toBe('login-empty');
    expect(ctl['deps'].focusUser).toHaveBeenCalled();
    ctl.setUser('capitao');
    await ctl.play();
    expect(ctl['deps'].focusPassword).toHaveBeenCalled();
    ctl.setPassword('segredo');
    await ctl.play();
    expect(api.jogoAbrirLogin).toHaveBeenCalledWith('pt-BR', 'capitao', 'segredo', true);
    expect(ctl.state).toMatchObject({ password: '', phase: 'ready', launched: true });
    expect(api.contasListar).toHaveBeenCalledTimes(2);
  });

  it('keys in the log-in card redraw nothing, except the one that clears a shown error', async () => {
    const { ctl } = await ready();
    const draws = vi.fn();
    ctl.subscribe(draws);
    for (const key of ['c', 'ca', 'cap']) ctl.setUser(key);
    for (const key of ['s', 'se']) ctl.setPassword(key);
    expect(draws).not.toHaveBeenCalled();
    expect(ctl.state).toMatchObject({ user: 'cap', password: 'se' });
    ctl.setPassword('');
    await ctl.play();
    draws.mockClear();
    ctl.setPassword('s');
    ctl.setPassword('se');
    expect(draws).toHaveBeenCalledTimes(1);
    expect(ctl.state).toMatchObject({ password: 'se', loginError: null });
  });

  it('log-in refusals go to the card; other failures to the bottom bar', async () => {
    const { ctl, api } = await ready();
    ctl.setUser('a');
    ctl.setPassword('b');
    api.jogoAbrirLogin.mockRejectedValueOnce({ code: 'login-char', detail: '' });
    await ctl.play();
    expect(ctl.state).toMatchObject({ phase: 'ready', loginError: { code: 'login-char' }, barError: null });
    api.jogoAbrirLogin.mockRejectedValueOnce({ code: 'limite', detail: '' });
    await ctl.play();
    expect(ctl.state).toMatchObject({ phase: 'error', barError: { code: 'limite' } });
  });

  it('in the soon phase play asks the player to wait', async () => {
    const { ctl, api } = await ready({ check: vi.fn(async () => result('soon')) });
    ctl.submitLogin();
    await settle();
    expect(ctl.state.loginError?.code).toBe('soon');
    ctl.primary();
    expect(api.openUrl).toHaveBeenCalledWith('https://d');
  });
});

describe('game events', () => {
  it('a wrong password on a typed log-in clears and focuses the password field', async () => {
    const { ctl, api, handlers } = make();
    ctl.mount();
    await settle();
    ctl.setPassword('x');
    handlers['jogo-fim']({ contaId: 'avulsa', apelido: '', codigo: 3, texto: '', reabre: false });
    await settle();
    expect(ctl.state).toMatchObject({ password: '', loginError: { code: '3' } });
    expect(ctl['deps'].focusPassword).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(50);
    expect(ctl['deps'].focusPassword).toHaveBeenCalled();
    expect(api.enviarCrash).toHaveBeenCalledTimes(2);
  });

  it.each([
    [0, false, null],
    [5, true, null],
    [8, false, { msg: 'C1: A conexão com o servidor caiu.', detail: 'timeout' }],
    [4, false, { msg: 'C1: Essa conta não existe. Confira o nome ou crie uma conta no site.', detail: undefined }],
    [-1073741819, false, { msg: 'C1: o jogo fechou inesperadamente.', detail: undefined }],
  ])('end of a saved account game with code %d (reopen %s)', async (codigo, reabre, msg) => {
    const { ctl, handlers } = make({ contasListar: vi.fn(async () => [conta('c1')]) });
    ctl.mount();
    await settle();
    handlers['jogo-fim']({ contaId: 'c1', apelido: 'C1', codigo, texto: 'timeout', reabre });
    await settle();
    expect(ctl.state.contasMsg).toEqual(msg);
  });

  it('a launch error of a game is worded with its account name', async () => {
    const { ctl, handlers } = make();
    ctl.mount();
    await settle();
    handlers['jogo-erro']({ contaId: 'c1', apelido: 'Farm', code: 'launch', detail: 'os error 2' });
    expect(ctl.state.contasMsg).toEqual({ msg: 'Farm: Não deu para abrir o jogo.' });
  });

  it('the crash notice takes the first numbered receipt and hides after 15 s', async () => {
    const { ctl } = make({
      enviarCrash: vi.fn(async () => [
        { relato: null, fechou: true },
        { relato: 512, fechou: true },
      ]),
    });
    ctl.mount();
    await settle();
    expect(ctl.state.crashNotice).toBe(
      'O jogo fechou com um erro. Enviamos o relatório nº 512 para a equipe corrigir.',
    );
    await vi.advanceTimersByTimeAsync(15_000);
    expect(ctl.state.crashNotice).toBeNull();
  });
});

describe('language', () => {
  const feed = (country: string | null, stale = false): FeedResponse => ({ data: { country, links: {} }, stale });

  it('follows the feed country while the player has not chosen, and remembers the choice', async () => {
    const { ctl, api, store } = make({ feed: vi.fn(async () => feed('MX')) });
    ctl.mount();
    await settle();
    expect(ctl.state.lang).toBe('es');
    expect(store.get('vl-locale-auto')).toBe('es');
    expect(api.feed).toHaveBeenLastCalledWith('es');
  });

  it('a chosen language or a stale feed is never overridden', async () => {
    const chosen = make({
      feed: vi.fn(async () => feed('US')),
      getPrefs: vi.fn(async () => prefs({ locale: 'pt-BR' })),
    });
    chosen.ctl.mount();
    await settle();
    expect(chosen.ctl.state.lang).toBe('pt-BR');
    const stale = make({ feed: vi.fn(async () => feed('US', true)) });
    stale.ctl.mount();
    await settle();
    expect(stale.ctl.state.lang).toBe('pt-BR');
  });

  it('the menu choice is saved in the preferences and restarts the feed, dropping late answers', async () => {
    let answer!: (f: FeedResponse) => void;
    const { ctl, api } = make({ feed: vi.fn(() => new Promise<FeedResponse>((r) => (answer = r))) });
    ctl.mount();
    await settle();
    const late = answer;
    ctl.chooseLanguage('en');
    expect(api.setPrefs).toHaveBeenCalledWith(expect.objectContaining({ locale: 'en' }));
    expect(api.feed).toHaveBeenLastCalledWith('en');
    late(feed('BR'));
    await settle();
    expect(ctl.state.feed).toBeNull();
    await vi.advanceTimersByTimeAsync(120_000);
    expect(api.feed).toHaveBeenCalledTimes(3);
  });
});
