// Shapes of what the native side answers and pushes. Field names follow the JSON it writes.

export interface ErrorValue {
  code: string;
  detail: string;
  reason?: string;
  http?: number;
}

export interface Links {
  site?: string | null;
  news?: string | null;
  register?: string | null;
  account?: string | null;
  ranking?: string | null;
  shop?: string | null;
  guides?: string | null;
  download?: string | null;
  discord?: string | null;
  vote?: string | null;
}

export interface LocalProfile {
  pastaJogo: string;
  servidor: string;
  porta: number;
}

export interface LauncherInfo {
  version: string;
  name: string;
  root: string;
  siteUrl: string;
  dev: boolean;
  comingSoon: boolean;
  links: Links;
  local: LocalProfile | null;
}

export type CheckState = 'ready' | 'update' | 'install' | 'offline' | 'soon' | 'restarting';

export interface TweakView {
  id: string;
  nome: Record<string, string>;
  desc: Record<string, string>;
  bytes: number;
}

export interface CheckResult {
  state: CheckState;
  localVersion: string | null;
  remoteVersion: string | null;
  files: number;
  downloadBytes: number;
  writeBytes: number;
  clientBytes: number;
  installed: boolean;
  freeBytes?: number | null;
  folderNotEmpty: boolean;
  root: string;
  error: ErrorValue | null;
  tweaks: TweakView[];
}

export interface ProgressEvent {
  phase: 'manifest' | 'scan' | 'self-update' | 'download' | 'finish' | string;
  done: number;
  total: number;
  filesDone: number;
  filesTotal: number;
  speed: number | null;
  eta: number | null;
}

export interface Prefs {
  locale: string | null;
  afterLaunch: string;
  videoInit: boolean;
  tweaks: string[];
  crashAuto: boolean;
  fpsFundo?: boolean;
  atalho?: boolean;
  layout?: string;
  monitor?: number;
  organizarAuto?: boolean;
  fpsAutoMigrado?: boolean;
}

export interface GameSettings {
  exists?: boolean;
  fullScreen: boolean;
  resolution: number;
  fps: number;
  uiScale: number;
  texture: number;
  showFps: boolean;
  music: number;
  effects: number;
  uiHd?: number;
  tema?: number;
}

export interface ContaView {
  id: string;
  apelido: string;
  conta: string;
  principal: boolean;
  perfil: string;
  reabrir: boolean;
  marcada: boolean;
  senhaErrada: boolean;
  temSenha: boolean;
}

export interface ContaEdit {
  id: string | null;
  apelido: string;
  conta: string;
  senha: string | null;
  perfil: string;
  reabrir: boolean;
  principal: boolean;
}

export interface JogoPainel {
  contaId: string;
  conta: string;
  apelido: string;
  estado: string;
  personagem: string | null;
  nivel: number | null;
  mapa: string | null;
  codigo: number | null;
  texto: string;
  reabrirEm: number | null;
  tentativa: number;
  memoria: number;
  cpu: number;
}

export interface Painel {
  jogos: JogoPainel[];
  abertos: number;
  limite: number;
  memoriaJogos: number;
  memoriaPc: number;
  cpuJogos: number;
}

export interface Monitor {
  largura: number;
  altura: number;
  principal: boolean;
}

/** The feed document is handed over as the site wrote it; only a few members are read here. */
export interface FeedDocument {
  locale?: string;
  country?: string | null;
  links?: Links | null;
  alts?: unknown;
  [key: string]: unknown;
}

export interface FeedResponse {
  data: FeedDocument;
  stale: boolean;
}

export interface LagResult {
  relato: number | null;
  temLog: boolean;
  jogoAberto: boolean;
}

export interface CrashReceipt {
  relato: number | null;
  fechou: boolean;
}

export interface JogoFim {
  contaId: string;
  apelido: string;
  codigo: number;
  texto: string;
  reabre: boolean;
}

export interface JogoErro {
  contaId: string;
  apelido: string;
  code: string;
  detail: string;
}

export interface Reabertura {
  contaId: string;
}
