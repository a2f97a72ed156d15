// The page's root logic: start-up, the phase machine of the bottom bar, check, update, play,
// the native events and the timers. `AppRoot` renders `state`; everything that happens goes
// through here so it can be exercised without a browser.
import { toError, type Api } from '../bridge/api';
import type {
  CheckResult,
  ContaView,
  ErrorValue,
  FeedResponse,
  JogoErro,
  JogoFim,
  LauncherInfo,
  Links,
  Painel,
  Prefs,
  ProgressEvent,
} from '../bridge/types';
import type { WindowOps } from '../bridge/win';
import {
  browserLanguage,
  countryLanguage,
  dictFor,
  errorText,
  fill,
  initialLanguage,
  isLang,
  storeAutoLanguage,
  type Lang,
} from '../i18n/dict';
import { isOpenState, playTarget } from './derive';

export type Phase =
  | 'checking'
  | 'update'
  | 'updating'
  | 'ready'
  | 'launching'
  | 'install'
  | 'offline'
  | 'paused'
  | 'restarting'
  | 'soon'
  | 'error';

export type ContasTab = 'contas' | 'abertas' | 'janelas' | 'regras';

export interface ContasDialogState {
  tab: ContasTab;
  conta: string | null;
}

export interface CardMessage {
  msg: string;
  detail?: string;
}

export interface RootState {
  info: LauncherInfo | null;
  prefs: Prefs | null;
  lang: Lang;
  feed: FeedResponse | null;
  feedFailed: boolean;
  phase: Phase;
  check: CheckResult | null;
  progress: ProgressEvent | null;
  barError: ErrorValue | null;
  installOpen: boolean;
  settingsOpen: boolean;
  lagOpen: boolean;
  newsItem: unknown | null;
  contasDialog: ContasDialogState | null;
  crashNotice: string | null;
  launched: boolean;
  user: string;
  password: string;
  remember: boolean;
  loginError: ErrorValue | null;
  localSaved: string | null;
  localReachable: boolean | null;
  contas: ContaView[];
  painel: Painel | null;
  contasMsg: CardMessage | null;
}

export interface RootDeps {
  api: Api;
  win: WindowOps;
  inHost: boolean;
  storage?: Storage;
  browserTag?: string;
  now?: () => number;
  screen?: () => { availWidth: number; availHeight: number };
  setZoom?: (zoom: number) => void;
  focusUser?: () => void;
  focusPassword?: () => void;
}

export const FRESH_CHECK_MS = 60_000;
export const FEED_EVERY_MS = 120_000;
export const PROBE_EVERY_MS = 30_000;
export const LAUNCHED_MS = 8_000;
export const CRASH_NOTICE_MS = 15_000;
const INSTALL_FREE_WIDTH = 40;
const INSTALL_FREE_HEIGHT = 60;

/** Window sizes the game offers, by the index stored in its settings. */
export const GAME_SIZES: [number, number][] = [
  [800, 600],
  [1152, 648],
  [1280, 720],
  [1366, 768],
  [1600, 900],
  [1920, 1080],
];

export function largestFittingSize(availWidth: number, availHeight: number): number {
  let best = 0;
  GAME_SIZES.forEach(([w, h], i) => {
    if (w <= availWidth - INSTALL_FREE_WIDTH && h <= availHeight - INSTALL_FREE_HEIGHT) best = i;
  });
  return best;
}

/** Zoom that makes the 1200 × 720 window fit the screen with a small margin. */
export function fitZoom(availWidth: number, availHeight: number): number {
  return Math.min(1, (availWidth - 24) / 1200, (availHeight - 24) / 720);
}

const DEFAULT_PREFS: Prefs = {
  locale: null,
  afterLaunch: 'minimize',
  videoInit: false,
  tweaks: [],
  crashAuto: true,
  fpsAutoMigrado: true,
};

export function initialState(lang: Lang): RootState {
  return {
    info: null,
    prefs: null,
    lang,
    feed: null,
    feedFailed: false,
    phase: 'checking',
    check: null,
    progress: null,
    barError: null,
    installOpen: false,
    settingsOpen: false,
    lagOpen: false,
    newsItem: null,
    contasDialog: null,
    crashNotice: null,
    launched: false,
    user: '',
    password: '',
    remember: true,
    loginError: null,
    localSaved: null,
    localReachable: null,
    contas: [],
    painel: null,
    contasMsg: null,
  };
}

export class RootController {
  state: RootState;
  private listeners = new Set<(s: RootState) => void>();
  private busy = false;
  private lastCheck = 0;
  private installOffered = false;
  private feedTimer: ReturnType<typeof setInterval> | null = null;
  private feedGeneration = 0;
  private probeTimer: ReturnType<typeof setInterval> | null = null;
  private launchedTimer: ReturnType<typeof setTimeout> | null = null;
  private crashTimer: ReturnType<typeof setTimeout> | null = null;
  private unsubscribers: (() => void)[] = [];
  private mounted = false;
  private readonly now: () => number;

  constructor(private deps: RootDeps) {
    this.now = deps.now ?? Date.now;
    this.state = initialState(initialLanguage(deps.storage ?? safeLocalStorage(), deps.browserTag ?? globalThis.navigator?.language));
  }

  // ---- state plumbing -------------------------------------------------------------------

  subscribe(fn: (s: RootState) => void): () => void {
    this.listeners.add(fn);
    return () => this.listeners.delete(fn);
  }

  private set(patch: Partial<RootState>) {
    this.state = { ...this.state, ...patch };
    this.listeners.forEach((fn) => fn(this.state));
  }

  get t() {
    return dictFor(this.state.lang);
  }

  get isLocal(): boolean {
    return !!this.state.info?.local;
  }

  get soon(): boolean {
    return this.state.phase === 'soon' || (!!this.state.info?.comingSoon && this.state.check?.state === 'soon');
  }

  // ---- mount and unmount -------------------------------------------------------------------

  mount() {
    if (this.mounted) return;
    this.mounted = true;
    if (this.deps.inHost) void this.fitAndShow();
    this.listen(this.deps.api.onProgress((p) => this.set({ progress: p })));
    void this.startup();
    this.listen(this.deps.api.onJogos((p) => this.set({ painel: p })));
    this.listen(this.deps.api.onJogoFim((p) => void this.onJogoFim(p)));
    this.listen(this.deps.api.onJogoErro((p) => void this.onJogoErro(p)));
    this.startFeed();
    this.listen(this.deps.api.onReabrir((p) => void this.onReabrir(p.contaId)));
  }

  unmount() {
    this.mounted = false;
    this.unsubscribers.forEach((u) => u());
    this.unsubscribers = [];
    this.stopFeed();
    if (this.probeTimer) clearInterval(this.probeTimer);
    if (this.launchedTimer) clearTimeout(this.launchedTimer);
    if (this.crashTimer) clearTimeout(this.crashTimer);
    this.probeTimer = this.launchedTimer = this.crashTimer = null;
  }

  private listen(subscription: Promise<() => void>) {
    subscription.then(
      (unsubscribe) => {
        if (this.mounted) this.unsubscribers.push(unsubscribe);
        else unsubscribe();
      },
      () => {},
    );
  }

  private async fitAndShow() {
    const { win } = this.deps;
    try {
      const scr = this.deps.screen?.() ?? globalThis.screen;
      const zoom = fitZoom(scr.availWidth, scr.availHeight);
      if (zoom < 1) {
        this.deps.setZoom?.(zoom);
        await win.setSize(Math.floor(1200 * zoom), Math.floor(720 * zoom));
        await win.center();
      }
    } catch {
      // A window that cannot be resized is still shown at its normal size.
    }
    try {
      // The window opens on a page already drawn in its own fonts rather than on a blank rectangle. A hidden
      // window paints no frames, so the frame pair is awaited only where the page is already on screen (a
      // browser, or a reload after the web process ended).
      if (typeof document !== 'undefined') {
        await document.fonts?.ready;
        if (document.visibilityState === 'visible' && typeof requestAnimationFrame === 'function')
          await new Promise<void>((done) => requestAnimationFrame(() => requestAnimationFrame(() => done())));
      }
    } catch {
      // Fonts that fail to load leave the fallback fonts in place; the window is shown all the same.
    }
    try {
      await win.show();
      await win.setFocus();
    } catch {
      // Nothing more to do: the shell keeps the window as it is.
    }
  }

  private async startup() {
    const { api } = this.deps;
    try {
      const info = await api.info();
      this.set({ info });
      if (info.local) {
        this.startProbe();
        let saved: string | null = null;
        try {
          saved = await api.localLogin();
        } catch {
          saved = null;
        }
        this.set({ localSaved: saved });
      }
      const prefs = await api.getPrefs();
      this.set({ prefs });
      if (isLang(prefs.locale)) this.setLang(prefs.locale);
      this.autoLanguage();
    } catch {
      // Start-up goes on without launcher information or preferences.
    }
    await this.reloadContas();
    try {
      this.set({ painel: await api.jogosPainel() });
    } catch {
      // The panel arrives with the next games event.
    }
    void this.check(false);
    void this.crashCheck();
  }

  // ---- check and update -------------------------------------------------------------------

  async check(full: boolean): Promise<void> {
    if (this.busy) return;
    this.busy = true;
    this.set({ phase: 'checking', barError: null, progress: null });
    let state: string | null = null;
    try {
      const r = await this.deps.api.check(full);
      state = r.state;
      if (r.state !== 'offline') this.lastCheck = this.now();
      this.set({ check: r });
      switch (r.state) {
        case 'restarting':
        case 'soon':
        case 'ready':
          this.set({ phase: r.state });
          break;
        case 'offline':
          this.set({ barError: r.error, phase: 'offline' });
          break;
        case 'install':
          this.set({ phase: 'install' });
          if (!this.installOffered) {
            this.installOffered = true;
            this.set({ installOpen: true });
          }
          break;
        default:
          this.set({ phase: 'update' });
      }
    } catch (e) {
      this.set({ barError: toError(e), phase: 'error' });
    }
    this.busy = false;
    this.set({ progress: null });
    if (state === 'update') await this.update(false);
  }

  async update(firstInstall: boolean): Promise<boolean> {
    if (this.busy) return false;
    this.busy = true;
    this.set({ installOpen: false, phase: 'updating', barError: null, progress: null });
    let ok = false;
    try {
      const r = await this.deps.api.update();
      this.lastCheck = this.now();
      this.set({ check: r, phase: 'ready' });
      if (firstInstall) await this.firstInstallVideo();
      ok = true;
    } catch (e) {
      const err = toError(e);
      if (err.code === 'cancelled') this.set({ phase: 'paused' });
      else this.set({ barError: err, phase: 'error' });
    }
    this.busy = false;
    this.set({ progress: null });
    return ok;
  }

  /** After the first install the game starts windowed at the largest size that fits this screen. */
  private async firstInstallVideo() {
    const { api } = this.deps;
    const prefs = await api.getPrefs();
    if (prefs.videoInit) return;
    const gs = await api.getGameSettings();
    const scr = this.deps.screen?.() ?? globalThis.screen;
    await api.setGameSettings({ ...gs, fullScreen: false, resolution: largestFittingSize(scr.availWidth, scr.availHeight) });
    const next = { ...prefs, videoInit: true };
    await api.setPrefs(next);
    this.set({ prefs: next });
  }

  /** Answers whether a launch may go on; runs a check (and update) first unless one is recent. */
  async ensureFresh(): Promise<boolean> {
    if (this.busy) return false;
    if (this.state.check?.state === 'offline' || this.now() - this.lastCheck <= FRESH_CHECK_MS) return true;
    this.busy = true;
    this.set({ phase: 'checking', barError: null });
    let answer: CheckResult | null = null;
    try {
      answer = await this.deps.api.check(false);
      if (answer.state !== 'offline') {
        this.lastCheck = this.now();
        this.set({ check: answer });
      }
    } catch {
      answer = null;
    }
    this.busy = false;
    this.set({ progress: null });
    if (answer?.state === 'restarting') {
      this.set({ phase: 'restarting' });
      return false;
    }
    if (answer && (answer.state === 'update' || answer.state === 'install')) {
      if (!(await this.update(false))) return false;
    }
    this.set({ phase: answer?.state === 'offline' ? 'offline' : 'ready' });
    return true;
  }

  // ---- play ------------------------------------------------------------------------------------

  async openAccounts(ids: string[], auto: boolean): Promise<boolean> {
    if (ids.length === 0) return false;
    if (!auto) {
      const missing = this.state.contas.find((c) => ids.includes(c.id) && !c.temSenha);
      if (missing) {
        this.set({ contasDialog: { tab: 'contas', conta: missing.id } });
        return false;
      }
    }
    const heldAtStart = this.state.check;
    if (!(await this.ensureFresh())) return false;
    const back: Phase = heldAtStart?.state === 'offline' ? 'offline' : 'ready';
    if (!auto) this.set({ phase: 'launching', barError: null, contasMsg: null });
    let ok = false;
    try {
      await this.deps.api.jogosAbrir(ids, this.state.lang, auto);
      if (!auto) this.showLaunched();
      ok = true;
    } catch (e) {
      const err = toError(e);
      if (err.code === 'sem-senha') await this.reloadContas();
      this.set({ contasMsg: { msg: errorText(this.t, err) } });
    }
    if (!auto) this.set({ phase: back });
    return ok;
  }

  primary() {
    const s = this.state;
    switch (s.phase) {
      case 'soon': {
        const discord = this.links().discord;
        if (discord) void this.deps.api.openUrl(discord).catch(() => {});
        return;
      }
      case 'ready':
        void this.play();
        return;
      case 'offline':
        if (s.check?.installed) void this.play();
        else void this.check(false);
        return;
      case 'install':
        this.set({ installOpen: true });
        return;
      case 'update':
        void this.update(false);
        return;
      case 'paused':
      case 'error':
        void this.check(false);
        return;
      default:
        return;
    }
  }

  /** Submit of the log-in card: play while the game has not opened yet, else the primary action. */
  submitLogin() {
    if (this.soon) void this.play();
    else this.primary();
  }

  private needLogin(): boolean {
    const user = this.state.user.trim();
    if (user && this.state.password) return false;
    this.set({ loginError: { code: 'login-empty', detail: '' } });
    if (user) this.deps.focusPassword?.();
    else this.deps.focusUser?.();
    return true;
  }

  async play(): Promise<void> {
    const { api } = this.deps;
    const s = this.state;
    if (s.phase === 'soon') {
      this.set({ loginError: { code: 'soon', detail: '' } });
      return;
    }
    const local = s.info?.local;
    if (local) {
      if (!s.localSaved && this.needLogin()) return;
      if (!(await this.probeOnce())) {
        this.set({ loginError: { code: 'local-off', detail: '' } });
        return;
      }
      this.set({ phase: 'launching', barError: null, loginError: null });
      try {
        if (this.state.localSaved) {
          await api.jogoAbrirLocalSalvo(this.state.lang);
        } else {
          const user = this.state.user.trim();
          await api.jogoAbrirLogin(this.state.lang, user, this.state.password, this.state.remember);
          if (this.state.remember) this.set({ localSaved: user });
        }
        this.set({ password: '' });
        this.showLaunched();
        this.set({ phase: 'ready' });
      } catch (e) {
        const err = toError(e);
        if (err.code.startsWith('login-')) this.set({ loginError: err, phase: 'ready' });
        else this.set({ barError: err, phase: 'error' });
      }
      return;
    }
    const target = playTarget(s.contas, s.painel, false);
    if (target) {
      if (target.show) void api.jogoMostrar(target.ids[0]).catch(() => {});
      else await this.openAccounts(target.ids, false);
      return;
    }
    if (this.needLogin()) return;
    const heldAtStart = this.state.check;
    if (!(await this.ensureFresh())) return;
    const back: Phase = heldAtStart?.state === 'offline' ? 'offline' : 'ready';
    this.set({ phase: 'launching', barError: null, loginError: null });
    try {
      const remember = this.state.remember;
      await api.jogoAbrirLogin(this.state.lang, this.state.user.trim(), this.state.password, remember);
      this.set({ password: '' });
      if (remember) await this.reloadContas();
      this.showLaunched();
      this.set({ phase: back });
    } catch (e) {
      const err = toError(e);
      if (err.code.startsWith('login-')) this.set({ loginError: err, phase: back });
      else this.set({ barError: err, phase: 'error' });
    }
  }

  private showLaunched() {
    if (this.launchedTimer) clearTimeout(this.launchedTimer);
    this.set({ launched: true });
    this.launchedTimer = setTimeout(() => {
      this.launchedTimer = null;
      this.set({ launched: false });
    }, LAUNCHED_MS);
  }

  cancelUpdate() {
    void this.deps.api.cancel().catch(() => {});
  }

  repair() {
    this.set({ settingsOpen: false });
    void this.check(true);
  }

  // ---- events ------------------------------------------------------------------------------------

  private async onJogoFim(p: JogoFim) {
    void this.crashCheck();
    if (p.codigo === 3) void this.reloadContas();
    if (p.codigo === 0 || p.reabre) return;
    const code = p.codigo >= 2 && p.codigo <= 9 ? String(p.codigo) : 'crash';
    const saved = this.state.contas.some((c) => c.id === p.contaId);
    if (!saved) {
      this.set({ loginError: { code, detail: p.texto } });
      if (p.codigo === 3) {
        this.set({ password: '' });
        setTimeout(() => this.deps.focusPassword?.(), 50);
      }
      return;
    }
    const t = this.t;
    const msg = code === 'crash' ? t.contas.errors.crash : (t.account.errors as Record<string, string>)[code];
    this.set({
      contasMsg: {
        msg: fill(t.contas.gameMsg, { nome: p.apelido, msg }),
        detail: code === '8' || code === '9' ? p.texto : undefined,
      },
    });
  }

  private async onJogoErro(p: JogoErro) {
    if (p.code === 'login-empty') void this.reloadContas();
    const t = this.t;
    const text = errorText(t, { code: p.code, detail: p.detail });
    this.set({ contasMsg: { msg: p.apelido ? fill(t.contas.gameMsg, { nome: p.apelido, msg: text }) : text } });
  }

  private async onReabrir(contaId: string) {
    const ok = await this.openAccounts([contaId], true);
    if (!ok) void this.deps.api.jogoAguardar(contaId).catch(() => {});
  }

  async crashCheck() {
    let receipts;
    try {
      receipts = await this.deps.api.enviarCrash();
    } catch {
      return;
    }
    if (!receipts || receipts.length === 0) return;
    const numbered = receipts.find((r) => r.relato != null);
    const t = this.t;
    const text = numbered ? fill(t.lag.crashSent, { n: numbered.relato }) : t.lag.crashSentNoNumber;
    if (this.crashTimer) clearTimeout(this.crashTimer);
    this.set({ crashNotice: text });
    this.crashTimer = setTimeout(() => {
      this.crashTimer = null;
      this.set({ crashNotice: null });
    }, CRASH_NOTICE_MS);
  }

  hideCrashNotice() {
    if (this.crashTimer) clearTimeout(this.crashTimer);
    this.crashTimer = null;
    this.set({ crashNotice: null });
  }

  // ---- accounts ------------------------------------------------------------------------------------

  async reloadContas() {
    try {
      this.set({ contas: await this.deps.api.contasListar() });
    } catch {
      // The list on screen stays as it was.
    }
  }

  tick(id: string, ticked: boolean) {
    const contas = this.state.contas.map((c) => (c.id === id ? { ...c, marcada: ticked } : c));
    this.set({ contas, contasMsg: null });
    this.deps.api.contasMarcar(contas.filter((c) => c.marcada).map((c) => c.id)).catch(() => this.reloadContas());
  }

  showGame(id: string) {
    void this.deps.api.jogoMostrar(id).catch(() => {});
  }

  openContasDialog(tab: ContasTab, conta: string | null) {
    this.set({ contasDialog: { tab, conta } });
  }

  closeContasDialog() {
    this.set({ contasDialog: null });
  }

  /** Opening from the accounts dialog: never automatic. */
  openFromDialog(ids: string[]) {
    void this.openAccounts(ids, false);
  }

  // ---- log-in card ---------------------------------------------------------------------------------

  // A key in the log-in card is held without drawing the page again (the field already shows it): a
  // redraw per key made fast typing fall behind. Only a shown error needs one, to go away.
  setUser(user: string) {
    this.hold({ user });
  }

  setPassword(password: string) {
    this.hold({ password });
  }

  private hold(patch: Partial<RootState>) {
    if (this.state.loginError) this.set({ ...patch, loginError: null });
    else this.state = { ...this.state, ...patch };
  }

  setRemember(remember: boolean) {
    this.set({ remember });
  }

  async forgetLocal() {
    try {
      await this.deps.api.localEsquecer();
    } catch {
      // Forgetting failed on the native side; the form is still offered.
    }
    this.set({ localSaved: null });
  }

  createAccount() {
    const register = this.links().register;
    if (register) void this.deps.api.openUrl(register).catch(() => {});
  }

  // ---- dialogs -------------------------------------------------------------------------------------

  setDialogs(patch: Partial<Pick<RootState, 'installOpen' | 'settingsOpen' | 'lagOpen' | 'newsItem'>>) {
    this.set(patch);
  }

  // ---- language ------------------------------------------------------------------------------------

  private setLang(lang: Lang) {
    if (lang === this.state.lang) return;
    this.set({ lang });
    if (this.mounted) this.restartFeed();
  }

  /** The site's idea of the player's country decides the language until the player picks one. */
  private autoLanguage() {
    const { feed, prefs } = this.state;
    if (!feed || feed.stale || !prefs || prefs.locale) return;
    const lang = countryLanguage(feed.data?.country ?? null);
    if (lang && lang !== this.state.lang) {
      storeAutoLanguage(lang, this.deps.storage ?? safeLocalStorage());
      this.setLang(lang);
    }
  }

  chooseLanguage(code: Lang) {
    const prefs: Prefs = { ...(this.state.prefs ?? DEFAULT_PREFS), locale: code };
    this.set({ prefs });
    this.setLang(code);
    void this.deps.api.setPrefs(prefs).catch(() => {});
  }

  /** Preferences saved by the settings dialog. */
  holdPrefs(prefs: Prefs) {
    this.set({ prefs });
    if (isLang(prefs.locale)) this.setLang(prefs.locale);
    else this.setLang(countryLanguage(this.state.feed?.data?.country ?? null) ?? browserLanguage(this.deps.browserTag ?? globalThis.navigator?.language));
  }

  /** Preferences changed by the accounts dialog: held as they are. */
  replacePrefs(prefs: Prefs) {
    this.set({ prefs });
  }

  // ---- feed and probe timers ---------------------------------------------------------------------

  private startFeed() {
    this.fetchFeed();
    this.feedTimer = setInterval(() => this.fetchFeed(), FEED_EVERY_MS);
  }

  private stopFeed() {
    if (this.feedTimer) clearInterval(this.feedTimer);
    this.feedTimer = null;
    this.feedGeneration++;
  }

  private restartFeed() {
    this.stopFeed();
    this.startFeed();
  }

  private fetchFeed() {
    const generation = this.feedGeneration;
    this.deps.api.feed(this.state.lang).then(
      (feed) => {
        if (generation !== this.feedGeneration || !this.mounted) return;
        this.set({ feed, feedFailed: false });
        this.autoLanguage();
      },
      () => {
        if (generation !== this.feedGeneration || !this.mounted) return;
        this.set({ feedFailed: true });
      },
    );
  }

  private startProbe() {
    if (this.probeTimer) return;
    void this.probeOnce();
    this.probeTimer = setInterval(() => void this.probeOnce(), PROBE_EVERY_MS);
  }

  private async probeOnce(): Promise<boolean> {
    const local = this.state.info?.local;
    if (!local) return false;
    let reachable = false;
    try {
      reachable = (await this.deps.api.probe(local.servidor, local.porta)) != null;
    } catch {
      reachable = false;
    }
    this.set({ localReachable: reachable });
    return reachable;
  }

  // ---- derived ---------------------------------------------------------------------------------------

  links() {
    return mergeLinks(this.state.info?.links ?? null, this.state.feed?.data?.links ?? null);
  }

  /** Whether the account with this id is running now. */
  isOpen(id: string): boolean {
    const jogo = this.state.painel?.jogos.find((j) => j.contaId === id);
    return !!jogo && isOpenState(jogo.estado);
  }
}

/** Feed links that are non-empty texts replace the launcher's own. */
export function mergeLinks(launcher: Links | null, feed: Links | null): Links {
  if (!feed) return launcher ?? {};
  if (!launcher) return feed;
  const out: Record<string, string | null | undefined> = { ...launcher };
  for (const [k, v] of Object.entries(feed)) if (typeof v === 'string' && v !== '') out[k] = v;
  return out as Links;
}

function safeLocalStorage(): Storage | undefined {
  try {
    return globalThis.localStorage;
  } catch {
    return undefined;
  }
}
