// The page's root logic, behind one object: `AppRoot` renders `state` and everything that happens goes
// through here so it can be exercised without a browser. The work itself is in the parts beside this
// file: updates (check and update), play (the main button, the log-in card, the local server), accounts,
// events (from the native side), language (and the feed), window (fitting it to the screen), dialogs, timers.
import type { Links, Prefs } from '../bridge/types';
import { initialLanguage, isLang, type Lang } from '../i18n/dict';
import { Accounts } from './accounts';
import { mergeLinks } from './derive';
import { Dialogs } from './dialogs';
import { NativeEvents } from './events';
import { Language } from './language';
import { Play } from './play';
import {
  initialState,
  Store,
  type ContasTab,
  type Dialog,
  type DialogKind,
  type RootDeps,
  type RootState,
} from './state';
import { Updates } from './updates';
import { fitAndShow } from './window';

export type { RootDeps } from './state';

export class RootController {
  private readonly store: Store;
  private readonly dialogs: Dialogs;
  private readonly updates: Updates;
  private readonly accounts: Accounts;
  private readonly playing: Play;
  private readonly events: NativeEvents;
  private readonly language: Language;
  private unsubscribers: (() => void)[] = [];
  private mounted = false;

  constructor(private deps: RootDeps) {
    const storage = () => deps.storage ?? safeLocalStorage();
    this.store = new Store(initialState(initialLanguage(storage(), deps.browserTag ?? globalThis.navigator?.language)));
    this.dialogs = new Dialogs(this.store);
    this.updates = new Updates(this.store, deps, this.dialogs, deps.now ?? Date.now);
    this.accounts = new Accounts(this.store, deps);
    this.playing = new Play(this.store, deps, this.updates, this.accounts, this.dialogs, () => this.links());
    this.events = new NativeEvents(this.store, deps, this.accounts, this.playing);
    this.language = new Language(this.store, deps, () => this.mounted, storage);
  }

  get state(): RootState {
    return this.store.state;
  }

  subscribe(fn: (s: RootState) => void): () => void {
    return this.store.subscribe(fn);
  }

  get isLocal(): boolean {
    return !!this.state.info?.local;
  }

  get soon(): boolean {
    return this.playing.soon;
  }

  // ---- mount and unmount

  mount() {
    if (this.mounted) return;
    this.mounted = true;
    const { api } = this.deps;
    if (this.deps.inHost)
      void fitAndShow(this.deps.win, () => this.deps.screen?.() ?? globalThis.screen, this.deps.setZoom);
    this.listen(api.onProgress((p) => this.store.set({ progress: p })));
    void this.startup();
    this.listen(api.onJogos((p) => this.store.set({ painel: p })));
    this.listen(api.onJogoFim((p) => void this.events.onJogoFim(p)));
    this.listen(api.onJogoErro((p) => void this.events.onJogoErro(p)));
    this.language.startFeed();
    this.listen(api.onReabrir((p) => void this.events.onReabrir(p.contaId)));
  }

  unmount() {
    this.mounted = false;
    this.unsubscribers.forEach((u) => u());
    this.unsubscribers = [];
    this.language.stopFeed();
    this.playing.probe.stop();
    this.playing.launched.stop();
    this.events.crashNotice.stop();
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

  private async startup() {
    const { api } = this.deps;
    const store = this.store;
    try {
      const info = await api.info();
      store.set({ info });
      if (info.local) {
        this.playing.startProbe();
        let saved: string | null = null;
        try {
          saved = await api.localLogin();
        } catch {
          saved = null;
        }
        store.set({ localSaved: saved });
      }
      const prefs = await api.getPrefs();
      store.set({ prefs });
      if (isLang(prefs.locale)) this.language.set(prefs.locale);
      this.language.auto();
    } catch {
      // Start-up goes on without launcher information or preferences.
    }
    await this.accounts.reload();
    try {
      store.set({ painel: await api.jogosPainel() });
    } catch {
      // The panel arrives with the next games event.
    }
    void this.updates.check(false);
    void this.events.crashCheck();
  }

  // ---- check and update

  check(full: boolean): Promise<void> {
    return this.updates.check(full);
  }

  update(firstInstall: boolean): Promise<boolean> {
    return this.updates.update(firstInstall);
  }

  ensureFresh(): Promise<boolean> {
    return this.updates.ensureFresh();
  }

  cancelUpdate() {
    this.updates.cancel();
  }

  repair() {
    this.dialogs.close('settings');
    void this.updates.check(true);
  }

  // ---- play and the log-in card

  openAccounts(ids: string[], auto: boolean): Promise<boolean> {
    return this.playing.openAccounts(ids, auto);
  }

  primary() {
    this.playing.primary();
  }

  submitLogin() {
    this.playing.submitLogin();
  }

  play(): Promise<void> {
    return this.playing.play();
  }

  setUser(user: string) {
    this.playing.setUser(user);
  }

  setPassword(password: string) {
    this.playing.setPassword(password);
  }

  setRemember(remember: boolean) {
    this.playing.setRemember(remember);
  }

  forgetLocal(): Promise<void> {
    return this.playing.forgetLocal();
  }

  createAccount() {
    this.playing.createAccount();
  }

  // ---- crash reports

  crashCheck(): Promise<void> {
    return this.events.crashCheck();
  }

  hideCrashNotice() {
    this.events.crashNotice.hide();
  }

  // ---- accounts

  reloadContas(): Promise<void> {
    return this.accounts.reload();
  }

  tick(id: string, ticked: boolean) {
    this.accounts.tick(id, ticked);
  }

  showGame(id: string) {
    this.accounts.showGame(id);
  }

  openContasDialog(tab: ContasTab, conta: string | null) {
    this.dialogs.open({ kind: 'contas', tab, conta });
  }

  /** Opening from the accounts dialog: never automatic. */
  openFromDialog(ids: string[]) {
    void this.playing.openAccounts(ids, false);
  }

  /** Whether the account with this id is running now. */
  isOpen(id: string): boolean {
    return this.accounts.isOpen(id);
  }

  // ---- dialogs and preferences

  openDialog(dialog: Dialog) {
    this.dialogs.open(dialog);
  }

  closeDialog(kind: DialogKind) {
    this.dialogs.close(kind);
  }

  chooseLanguage(code: Lang) {
    this.language.choose(code);
  }

  /** Preferences saved by the settings dialog. */
  holdPrefs(prefs: Prefs) {
    this.language.holdPrefs(prefs);
  }

  /** Preferences changed by the accounts dialog: held as they are. */
  replacePrefs(prefs: Prefs) {
    this.store.set({ prefs });
  }

  links(): Links {
    return mergeLinks(this.state.info?.links ?? null, this.state.feed?.data?.links ?? null);
  }
}

function safeLocalStorage(): Storage | undefined {
  try {
    return globalThis.localStorage;
  } catch {
    return undefined;
  }
}
