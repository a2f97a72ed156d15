// What the page shows, as one value: `AppRoot` renders it and the root's parts change it through a
// `Store`, which tells the page to draw again.
import type {
  CheckResult,
  ContaView,
  ErrorValue,
  FeedResponse,
  LauncherInfo,
  Painel,
  Prefs,
  ProgressEvent,
} from '../bridge/types';
import type { Api } from '../bridge/api';
import type { WindowOps } from '../bridge/win';
import { dictFor, type Lang } from '../i18n/dict';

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

/**
 * A dialog over the window. The player opens one at a time (an open dialog covers what opens the others);
 * the install dialog is also offered by a check, so it is held apart and can show over the accounts
 * dialog. The accounts dialog opens at a tab, on an account id, "nova" for a new account, or on none.
 */
export type Dialog =
  | { kind: 'install' }
  | { kind: 'settings' }
  | { kind: 'lag' }
  | { kind: 'news'; item: unknown }
  | { kind: 'contas'; tab: ContasTab; conta: string | null };

export type DialogKind = Dialog['kind'];

/** The dialogs the player opens, one at a time. */
export type PlayerDialog = Exclude<Dialog, { kind: 'install' }>;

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
  dialog: PlayerDialog | null;
  installOpen: boolean;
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

export const DEFAULT_PREFS: Prefs = {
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
    dialog: null,
    installOpen: false,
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

export class Store {
  private listeners = new Set<(s: RootState) => void>();

  constructor(public state: RootState) {}

  subscribe(fn: (s: RootState) => void): () => void {
    this.listeners.add(fn);
    return () => this.listeners.delete(fn);
  }

  set(patch: Partial<RootState>) {
    this.state = { ...this.state, ...patch };
    this.listeners.forEach((fn) => fn(this.state));
  }

  /** Changes the state without drawing the page again, for what the page already shows. */
  hold(patch: Partial<RootState>) {
    this.state = { ...this.state, ...patch };
  }

  get t() {
    return dictFor(this.state.lang);
  }
}
