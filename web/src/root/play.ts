// Play: the bar's main button, the log-in card, opening saved accounts and the local server's probe.
import { toError } from '../bridge/api';
import type { Links } from '../bridge/types';
import { errorText } from '../i18n/dict';
import type { Accounts } from './accounts';
import type { Dialogs } from './dialogs';
import { playTarget } from './derive';
import type { Phase, RootDeps, RootState, Store } from './state';
import { Notice, Repeat } from './timers';
import type { Updates } from './updates';

export const PROBE_EVERY_MS = 30_000;
export const LAUNCHED_MS = 8_000;

export class Play {
  readonly launched: Notice<boolean>;
  readonly probe = new Repeat(PROBE_EVERY_MS, () => void this.probeOnce());

  constructor(
    private readonly store: Store,
    private readonly deps: RootDeps,
    private readonly updates: Updates,
    private readonly accounts: Accounts,
    private readonly dialogs: Dialogs,
    private readonly links: () => Links,
  ) {
    this.launched = new Notice(LAUNCHED_MS, (launched) => store.set({ launched }), false);
  }

  get soon(): boolean {
    const s = this.store.state;
    return s.phase === 'soon' || (!!s.info?.comingSoon && s.check?.state === 'soon');
  }

  async openAccounts(ids: string[], auto: boolean): Promise<boolean> {
    const store = this.store;
    if (ids.length === 0) return false;
    if (!auto) {
      const missing = store.state.contas.find((c) => ids.includes(c.id) && !c.temSenha);
      if (missing) {
        this.dialogs.open({ kind: 'contas', tab: 'contas', conta: missing.id });
        return false;
      }
    }
    const heldAtStart = store.state.check;
    if (!(await this.updates.ensureFresh())) return false;
    const back: Phase = heldAtStart?.state === 'offline' ? 'offline' : 'ready';
    if (!auto) store.set({ phase: 'launching', barError: null, contasMsg: null });
    let ok = false;
    try {
      await this.deps.api.jogosAbrir(ids, store.state.lang, auto);
      if (!auto) this.launched.show(true);
      ok = true;
    } catch (e) {
      const err = toError(e);
      if (err.code === 'sem-senha') await this.accounts.reload();
      store.set({ contasMsg: { msg: errorText(store.t, err) } });
    }
    if (!auto) store.set({ phase: back });
    return ok;
  }

  primary() {
    const s = this.store.state;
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
        else void this.updates.check(false);
        return;
      case 'install':
        this.dialogs.open({ kind: 'install' });
        return;
      case 'update':
        void this.updates.update(false);
        return;
      case 'paused':
      case 'error':
        void this.updates.check(false);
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
    const user = this.store.state.user.trim();
    if (user && this.store.state.password) return false;
    this.store.set({ loginError: { code: 'login-empty', detail: '' } });
    if (user) this.deps.focusPassword?.();
    else this.deps.focusUser?.();
    return true;
  }

  async play(): Promise<void> {
    const { api } = this.deps;
    const store = this.store;
    const s = store.state;
    if (s.phase === 'soon') {
      store.set({ loginError: { code: 'soon', detail: '' } });
      return;
    }
    const local = s.info?.local;
    if (local) {
      if (!s.localSaved && this.needLogin()) return;
      if (!(await this.probeOnce())) {
        store.set({ loginError: { code: 'local-off', detail: '' } });
        return;
      }
      store.set({ phase: 'launching', barError: null, loginError: null });
      try {
        if (store.state.localSaved) {
          await api.jogoAbrirLocalSalvo(store.state.lang);
        } else {
          const user = store.state.user.trim();
          await api.jogoAbrirLogin(store.state.lang, user, store.state.password, store.state.remember);
          if (store.state.remember) store.set({ localSaved: user });
        }
        store.set({ password: '' });
        this.launched.show(true);
        store.set({ phase: 'ready' });
      } catch (e) {
        const err = toError(e);
        if (err.code.startsWith('login-')) store.set({ loginError: err, phase: 'ready' });
        else store.set({ barError: err, phase: 'error' });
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
    const heldAtStart = store.state.check;
    if (!(await this.updates.ensureFresh())) return;
    const back: Phase = heldAtStart?.state === 'offline' ? 'offline' : 'ready';
    store.set({ phase: 'launching', barError: null, loginError: null });
    try {
      const remember = store.state.remember;
      await api.jogoAbrirLogin(store.state.lang, store.state.user.trim(), store.state.password, remember);
      store.set({ password: '' });
      if (remember) await this.accounts.reload();
      this.launched.show(true);
      store.set({ phase: back });
    } catch (e) {
      const err = toError(e);
      if (err.code.startsWith('login-')) store.set({ loginError: err, phase: back });
      else store.set({ barError: err, phase: 'error' });
    }
  }

  // ---- the log-in card

  // A key in the log-in card is held without drawing the page again (the field already shows it): a
  // redraw per key made fast typing fall behind. Only a shown error needs one, to go away.
  setUser(user: string) {
    this.hold({ user });
  }

  setPassword(password: string) {
    this.hold({ password });
  }

  private hold(patch: Partial<RootState>) {
    if (this.store.state.loginError) this.store.set({ ...patch, loginError: null });
    else this.store.hold(patch);
  }

  setRemember(remember: boolean) {
    this.store.set({ remember });
  }

  async forgetLocal() {
    try {
      await this.deps.api.localEsquecer();
    } catch {
      // Forgetting failed on the native side; the form is still offered.
    }
    this.store.set({ localSaved: null });
  }

  createAccount() {
    const register = this.links().register;
    if (register) void this.deps.api.openUrl(register).catch(() => {});
  }

  // ---- the local server

  startProbe() {
    if (!this.probe.running) this.probe.start();
  }

  async probeOnce(): Promise<boolean> {
    const local = this.store.state.info?.local;
    if (!local) return false;
    let reachable = false;
    try {
      reachable = (await this.deps.api.probe(local.servidor, local.porta)) != null;
    } catch {
      reachable = false;
    }
    this.store.set({ localReachable: reachable });
    return reachable;
  }
}
