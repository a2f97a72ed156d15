// Check and update: the bottom bar's phases from the first check to a game ready to play.
import { toError } from '../bridge/api';
import type { CheckResult } from '../bridge/types';
import type { Dialogs } from './dialogs';
import type { RootDeps, Store } from './state';
import { largestFittingSize } from './window';

export const FRESH_CHECK_MS = 60_000;

export class Updates {
  /** A check or an update is running; a second one is refused. */
  private busy = false;
  private lastCheck = 0;
  private installOffered = false;

  constructor(
    private readonly store: Store,
    private readonly deps: RootDeps,
    private readonly dialogs: Dialogs,
    private readonly now: () => number,
  ) {}

  async check(full: boolean): Promise<void> {
    const store = this.store;
    if (this.busy) return;
    this.busy = true;
    store.set({ phase: 'checking', barError: null, progress: null });
    let state: string | null = null;
    try {
      const r = await this.deps.api.check(full);
      state = r.state;
      if (r.state !== 'offline') this.lastCheck = this.now();
      store.set({ check: r });
      switch (r.state) {
        case 'restarting':
        case 'soon':
        case 'ready':
          store.set({ phase: r.state });
          break;
        case 'offline':
          store.set({ barError: r.error, phase: 'offline' });
          break;
        case 'install':
          store.set({ phase: 'install' });
          if (!this.installOffered) {
            this.installOffered = true;
            this.dialogs.offerInstall();
          }
          break;
        default:
          store.set({ phase: 'update' });
      }
    } catch (e) {
      store.set({ barError: toError(e), phase: 'error' });
    }
    this.busy = false;
    store.set({ progress: null });
    if (state === 'update') await this.update(false);
  }

  async update(firstInstall: boolean): Promise<boolean> {
    const store = this.store;
    if (this.busy) return false;
    this.busy = true;
    this.dialogs.close('install');
    store.set({ phase: 'updating', barError: null, progress: null });
    let ok = false;
    try {
      const r = await this.deps.api.update();
      this.lastCheck = this.now();
      store.set({ check: r, phase: 'ready' });
      if (firstInstall) await this.firstInstallVideo();
      ok = true;
    } catch (e) {
      const err = toError(e);
      if (err.code === 'cancelled') store.set({ phase: 'paused' });
      else store.set({ barError: err, phase: 'error' });
    }
    this.busy = false;
    store.set({ progress: null });
    return ok;
  }

  /** After the first install the game starts windowed at the largest size that fits this screen. */
  private async firstInstallVideo() {
    const { api } = this.deps;
    const prefs = await api.getPrefs();
    if (prefs.videoInit) return;
    const gs = await api.getGameSettings();
    const scr = this.deps.screen?.() ?? globalThis.screen;
    await api.setGameSettings({
      ...gs,
      fullScreen: false,
      resolution: largestFittingSize(scr.availWidth, scr.availHeight),
    });
    const next = { ...prefs, videoInit: true };
    await api.setPrefs(next);
    this.store.set({ prefs: next });
  }

  /** Answers whether a launch may go on; runs a check (and update) first unless one is recent. */
  async ensureFresh(): Promise<boolean> {
    const store = this.store;
    if (this.busy) return false;
    if (store.state.check?.state === 'offline' || this.now() - this.lastCheck <= FRESH_CHECK_MS) return true;
    this.busy = true;
    store.set({ phase: 'checking', barError: null });
    let answer: CheckResult | null = null;
    try {
      answer = await this.deps.api.check(false);
      if (answer.state !== 'offline') {
        this.lastCheck = this.now();
        store.set({ check: answer });
      }
    } catch {
      answer = null;
    }
    this.busy = false;
    store.set({ progress: null });
    if (answer?.state === 'restarting') {
      store.set({ phase: 'restarting' });
      return false;
    }
    if (answer && (answer.state === 'update' || answer.state === 'install')) {
      if (!(await this.update(false))) return false;
    }
    store.set({ phase: answer?.state === 'offline' ? 'offline' : 'ready' });
    return true;
  }

  cancel() {
    void this.deps.api.cancel().catch(() => {});
  }
}
