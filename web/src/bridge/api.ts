import type {
  CheckResult,
  ContaEdit,
  ContaView,
  CrashReceipt,
  ErrorValue,
  FeedResponse,
  GameSettings,
  JogoErro,
  JogoFim,
  LagResult,
  LauncherInfo,
  Monitor,
  Painel,
  Prefs,
  ProgressEvent,
  Reabertura,
} from './types';

/** Where the page's commands go and its events come from. */
export interface Backend {
  invoke(cmd: string, args: object): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<() => void>;
}

/** What the launcher's shell puts on the page's window before any script runs. */
export interface HostBridge extends Backend {
  window: {
    show(): Promise<void>;
    setFocus(): Promise<void>;
    setSize(w: number, h: number): Promise<void>;
    center(): Promise<void>;
    minimize(): Promise<void>;
    close(): Promise<void>;
  };
}

declare global {
  interface Window {
    __VL__?: HostBridge;
  }
}

/** The launcher's bridge, when the page runs inside its window. */
export function hostBridge(): HostBridge | undefined {
  return typeof window !== 'undefined' ? window.__VL__ : undefined;
}

/** The launcher's page opened anywhere but its window: nothing answers, nothing is heard. */
export const noHost: Backend = {
  invoke: () => Promise.reject('the launcher is not there'),
  listen: () => Promise.resolve(() => {}),
};

/** Every rejection goes through here before a component reads its code. */
export function toError(value: unknown): ErrorValue {
  if (typeof value === 'object' && value !== null && 'code' in value) return value as ErrorValue;
  return { code: 'unknown', detail: String(value) };
}

/** The page's command object: one operation per command and one subscription per event. */
export function createApi(backend: Backend) {
  const call = <T = unknown>(cmd: string, args: object = {}): Promise<T> => backend.invoke(cmd, args) as Promise<T>;
  const listen = <T>(event: string, handler: (payload: T) => void): Promise<() => void> =>
    backend.listen(event, (p) => handler(p as T));
  return {
    info: () => call<LauncherInfo>('info'),
    check: (full = false) => call<CheckResult>('check', { full }),
    update: () => call<CheckResult>('update'),
    cancel: () => call<null>('cancel'),
    feed: (lang: string) => call<FeedResponse>('feed', { lang }),
    getGameSettings: () => call<GameSettings>('get_game_settings'),
    setGameSettings: (v: GameSettings) => call<null>('set_game_settings', { v }),
    getPrefs: () => call<Prefs>('get_prefs'),
    setPrefs: (v: Prefs) => call<null>('set_prefs', { v }),
    contasListar: () => call<ContaView[]>('contas_listar'),
    contaSalvar: (v: ContaEdit) => call<ContaView>('conta_salvar', { v }),
    contaRemover: (id: string) => call<null>('conta_remover', { id }),
    contasMarcar: (ids: string[]) => call<null>('contas_marcar', { ids }),
    jogosPainel: () => call<Painel>('jogos_painel'),
    monitores: () => call<Monitor[]>('monitores'),
    jogosAbrir: (ids: string[], lang: string, auto = false) => call<number>('jogos_abrir', { ids, lang, auto }),
    jogoAbrirLogin: (lang: string, conta: string, senha: string, lembrar: boolean) =>
      call<null>('jogo_abrir_login', { lang, conta, senha, lembrar }),
    jogoAguardar: (id: string) => call<null>('jogo_aguardar', { id }),
    jogoMostrar: (id: string) => call<boolean>('jogo_mostrar', { id }),
    jogoFechar: (id: string) => call<null>('jogo_fechar', { id }),
    jogosFecharTodos: () => call<null>('jogos_fechar_todos'),
    jogosOrganizar: (layout: string, monitor: number) => call<number>('jogos_organizar', { layout, monitor }),
    relatarLag: (conta: string | null, comentario: string) => call<LagResult>('relatar_lag', { conta, comentario }),
    enviarCrash: () => call<CrashReceipt[]>('enviar_crash'),
    localLogin: () => call<string | null>('local_login'),
    jogoAbrirLocalSalvo: (lang: string) => call<null>('jogo_abrir_local_salvo', { lang }),
    localEsquecer: () => call<null>('local_esquecer'),
    probe: (host: string, port: number) => call<number | null>('probe', { host, port }),
    openUrl: (url: string) => call<null>('open_url', { url }),
    openFolder: () => call<null>('open_folder'),

    onProgress: (handler: (p: ProgressEvent) => void) => listen<ProgressEvent>('progress', handler),
    on: <T = unknown>(event: string, handler: (p: T) => void) => listen<T>(event, handler),
    onJogos: (handler: (p: Painel) => void) => listen<Painel>('jogos', handler),
    onJogoFim: (handler: (p: JogoFim) => void) => listen<JogoFim>('jogo-fim', handler),
    onJogoErro: (handler: (p: JogoErro) => void) => listen<JogoErro>('jogo-erro', handler),
    onReabrir: (handler: (p: Reabertura) => void) => listen<Reabertura>('reabrir', handler),
  };
}

export type Api = ReturnType<typeof createApi>;
