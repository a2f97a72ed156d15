// Built-in answers for the page opened in an ordinary browser, so the screens can be designed
// and looked at without the launcher. Only the preview build (src/preview.tsx) carries them: the page
// the launcher embeds has none.
//
// The query parameter `cenario` picks what the sample check answers: ready (default), update,
// install, offline, soon, error, restarting. `contas=0` starts without saved accounts.
// `feed=falha` and `feed=antigo` make the feed fail or come from the cache.
import type { Backend } from './api';
import type {
  CheckResult,
  ContaView,
  FeedResponse,
  GameSettings,
  JogoPainel,
  LauncherInfo,
  Painel,
  Prefs,
  ProgressEvent,
} from './types';

type Handler = (payload: unknown) => void;
const listeners = new Map<string, Set<Handler>>();

function emit(event: string, payload: unknown) {
  listeners.get(event)?.forEach((h) => h(payload));
}

export function sampleListen(event: string, handler: Handler): Promise<() => void> {
  let set = listeners.get(event);
  if (!set) listeners.set(event, (set = new Set()));
  set.add(handler);
  return Promise.resolve(() => {
    set!.delete(handler);
  });
}

function param(name: string): string | null {
  try {
    return new URLSearchParams(globalThis.location?.search ?? '').get(name);
  } catch {
    return null;
  }
}

const wait = (ms: number) => new Promise((r) => setTimeout(r, ms));
const GiB = 1024 ** 3;

const links = {
  site: 'https://velmora.example/',
  news: 'https://velmora.example/noticias',
  register: 'https://velmora.example/registrar',
  account: 'https://velmora.example/conta',
  ranking: 'https://velmora.example/ranking',
  shop: 'https://velmora.example/loja',
  guides: 'https://velmora.example/guias',
  download: 'https://velmora.example/download',
  discord: 'https://discord.example/velmora',
  vote: 'https://velmora.example/votar',
};

export const sampleInfo: LauncherInfo = {
  version: '1.0.2',
  name: 'Velmora Online',
  root: 'C:\\Jogos\\Velmora',
  siteUrl: 'https://velmora.example/',
  dev: false,
  comingSoon: false,
  links,
  local: null,
};

function baseResult(): CheckResult {
  return {
    state: 'ready',
    localVersion: '2024.11.3',
    remoteVersion: '2024.11.3',
    files: 0,
    downloadBytes: 0,
    writeBytes: 0,
    clientBytes: 3.1 * GiB,
    installed: true,
    freeBytes: 48.7 * GiB,
    folderNotEmpty: false,
    root: sampleInfo.root,
    error: null,
    tweaks: [
      {
        id: 'mar-claro',
        nome: { pt: 'Mar mais claro', en: 'Brighter sea' },
        desc: { pt: 'Água com mais brilho.', en: 'Shinier water.' },
        bytes: 18_350_080,
      },
    ],
  };
}

function checkAnswer(): CheckResult {
  const r = baseResult();
  switch (param('cenario')) {
    case 'update':
      return {
        ...r,
        state: 'update',
        remoteVersion: '2024.12.1',
        files: 214,
        downloadBytes: 187_695_104,
        writeBytes: 402_653_184,
      };
    case 'install':
      return {
        ...r,
        state: 'install',
        localVersion: null,
        remoteVersion: '2024.12.1',
        installed: false,
        files: 31_872,
        downloadBytes: 2.36 * GiB,
        writeBytes: 3.1 * GiB,
        folderNotEmpty: true,
      };
    case 'offline':
      return {
        ...r,
        state: 'offline',
        remoteVersion: null,
        error: { code: 'network', detail: 'operation timed out', reason: 'tempo' },
      };
    case 'soon':
      return { ...r, state: 'soon', installed: false, localVersion: null, remoteVersion: null };
    case 'restarting':
      return { ...r, state: 'restarting' };
    default:
      return r;
  }
}

let cancelled = false;

async function sampleCheck(): Promise<CheckResult> {
  emit('progress', { phase: 'manifest', done: 0, total: 0, filesDone: 1, filesTotal: 3, speed: 0, eta: null });
  await wait(400);
  if (param('cenario') === 'error') throw { code: 'signature', detail: 'assinatura do manifesto não confere' };
  const files = 31_872;
  for (let i = 1; i <= 3; i++) {
    emit('progress', {
      phase: 'scan',
      done: i * GiB,
      total: 3.1 * GiB,
      filesDone: (files * i) / 3,
      filesTotal: files,
      speed: 0,
      eta: null,
    });
    await wait(200);
  }
  return checkAnswer();
}

async function sampleUpdate(): Promise<CheckResult> {
  cancelled = false;
  const total = checkAnswer().downloadBytes || 187_695_104;
  const steps = 20;
  for (let i = 0; i <= steps; i++) {
    if (cancelled) throw { code: 'cancelled', detail: 'cancelado' };
    const done = (total * i) / steps;
    const ev: ProgressEvent = {
      phase: 'download',
      done,
      total,
      filesDone: i * 10,
      filesTotal: 210,
      speed: 6_291_456,
      eta: Math.round((total - done) / 6_291_456),
    };
    emit('progress', ev);
    await wait(250);
  }
  emit('progress', { phase: 'finish', done: 1, total: 1, filesDone: 0, filesTotal: 0, speed: 0, eta: null });
  await wait(200);
  return baseResult();
}

const prefs: Prefs = {
  locale: null,
  afterLaunch: 'minimize',
  videoInit: true,
  tweaks: [],
  crashAuto: true,
  fpsFundo: true,
  atalho: true,
  layout: 'grade',
  monitor: 0,
  organizarAuto: true,
  fpsAutoMigrado: true,
};

const conta = (id: string, apelido: string, login: string, patch: Partial<ContaView> = {}): ContaView => ({
  id,
  apelido,
  conta: login,
  principal: false,
  perfil: 'leve',
  reabrir: true,
  marcada: false,
  senhaErrada: false,
  temSenha: true,
  ...patch,
});

// One account in each state a player meets: in game, at selection, queued, dropped and about to
// reopen, wrong password, and closed (ticked to open next).
let contas: ContaView[] = [
  conta('c1', 'Capitão', 'capitao01', { principal: true, perfil: 'normal', reabrir: false }),
  conta('c2', 'Barraca', 'vendas_mar'),
  conta('c3', 'Farm', 'farm.alt', { senhaErrada: true, temSenha: false }),
  conta('c4', 'Arena', 'arena_pvp'),
  conta('c5', 'Mercador', 'mercador7'),
  conta('c6', 'Pesca', 'pesca.alt', { marcada: true }),
];

const jogo = (contaId: string, estado: string, patch: Partial<JogoPainel> = {}): JogoPainel => {
  const c = contas.find((x) => x.id === contaId)!;
  return {
    contaId,
    conta: c.conta,
    apelido: c.apelido,
    estado,
    personagem: null,
    nivel: null,
    mapa: null,
    codigo: null,
    texto: '',
    reabrirEm: null,
    tentativa: 0,
    memoria: 0,
    cpu: 0,
    ...patch,
  };
};

const painel: Painel = {
  jogos: [
    jogo('c1', 'jogo', { personagem: 'Ravena', nivel: 62, mapa: 'Brumaria', memoria: 734_003_200, cpu: 11.5 }),
    jogo('c2', 'selecao', { memoria: 402_653_184, cpu: 3.2 }),
    jogo('c4', 'caiu', { codigo: 8, texto: 'conexão perdida', reabrirEm: 18, tentativa: 1 }),
    jogo('c5', 'fila'),
  ],
  abertos: 2,
  limite: 6,
  memoriaJogos: 1_136_656_384,
  memoriaPc: 17_179_869_184,
  cpuJogos: 14.7,
};

const settings: GameSettings = {
  exists: true,
  fullScreen: false,
  resolution: 2,
  fps: 0,
  uiScale: 0,
  texture: 0,
  showFps: false,
  music: 50,
  effects: 70,
  uiHd: 0,
  tema: 1,
};

function sampleFeed(lang: string): FeedResponse {
  const today = new Date().toISOString().slice(0, 10);
  return {
    stale: false,
    data: {
      format: 1,
      locale: lang,
      country: 'BR',
      server: { name: 'Velmora Online', timeZone: 'America/Sao_Paulo', timeZoneLabel: 'Brasília' },
      status: { online: true, playersOnline: 1284, playersLast24h: 3920, peakToday: 1502 },
      news: [
        {
          slug: 'temporada',
          title: 'Temporada dos Ventos',
          date: today,
          category: 'eventos',
          categoryLabel: 'Eventos',
          categoryColor: '#2f86cf',
          pinned: true,
          author: 'Equipe',
          summary: 'Novos mapas e prêmios.',
          body: ['Chegou a **Temporada dos Ventos**.'],
          url: links.news,
        },
        {
          slug: 'manutencao',
          title: 'Manutenção programada',
          date: today,
          category: 'avisos',
          categoryLabel: 'Avisos',
          categoryColor: '#d9503f',
          pinned: false,
          author: '',
          summary: 'Servidor fora do ar das 6h às 7h.',
          body: ['Servidor fora do ar das 6h às 7h.'],
          url: links.news,
        },
      ],
      categories: [
        { key: 'eventos', label: 'Eventos', color: '#2f86cf', tab: true },
        { key: 'avisos', label: 'Avisos', color: '#d9503f', tab: true },
      ],
      events: [
        {
          start: '12:00',
          end: '12:30',
          name: 'Caça ao tesouro',
          description: 'Baús escondidos em Brumaria.',
          days: null,
        },
        { start: '19:00', end: '20:00', name: 'Batalha naval', description: '', days: null },
        { start: '21:30', end: '22:00', name: 'Chefe do Abismo', description: 'Só no mapa Abismo.', days: [0, 3, 5] },
      ],
      links,
      alts: {
        intro: 'Jogar com mais de uma conta é liberado no Velmora: até **6 contas** abertas por computador.',
        pode: [],
        umPorPc: ['**Eventos:** 1 personagem por computador em cada mapa', '**Prêmios de boss:** 1 por computador'],
      },
    },
  };
}

export async function sampleCall(cmd: string, args: Record<string, unknown>): Promise<unknown> {
  await wait(30);
  switch (cmd) {
    case 'info':
      return param('cenario') === 'soon' ? { ...sampleInfo, comingSoon: true } : sampleInfo;
    case 'check':
      return sampleCheck();
    case 'update':
      return sampleUpdate();
    case 'cancel':
      cancelled = true;
      return null;
    case 'feed':
      // `feed=falha` answers like a site that cannot be reached; `feed=antigo` like its cache.
      if (param('feed') === 'falha') throw { code: 'network', detail: 'dns error', reason: 'dns' };
      return { ...sampleFeed(String(args.lang ?? 'pt-BR')), stale: param('feed') === 'antigo' };
    case 'get_game_settings':
      // Without an installed game the native side answers the defaults with `exists` false.
      return ['install', 'soon'].includes(param('cenario') ?? '')
        ? {
            exists: false,
            fullScreen: false,
            resolution: 2,
            fps: 0,
            uiScale: 0,
            texture: 0,
            showFps: false,
            music: 50,
            effects: 70,
            uiHd: 0,
            tema: 1,
          }
        : { ...settings };
    case 'set_game_settings':
      Object.assign(settings, args.v);
      return null;
    case 'get_prefs':
      return { ...prefs };
    case 'set_prefs':
      Object.assign(prefs, args.v);
      return null;
    case 'contas_listar':
      return param('contas') === '0' ? [] : contas.map((c) => ({ ...c }));
    case 'contas_marcar': {
      const ids = args.ids as string[];
      contas = contas.map((c) => ({ ...c, marcada: ids.includes(c.id) }));
      return null;
    }
    case 'jogos_painel':
      return param('contas') === '0' ? { ...painel, jogos: [], abertos: 0, memoriaJogos: 0, cpuJogos: 0 } : painel;
    case 'monitores':
      return [
        { largura: 1920, altura: 1080, principal: true },
        { largura: 1366, altura: 768, principal: false },
      ];
    case 'conta_salvar': {
      const v = args.v as {
        id: string | null;
        apelido: string;
        conta: string;
        perfil: string;
        reabrir: boolean;
        principal: boolean;
        senha: string | null;
      };
      const id = v.id ?? `c${contas.length + 1}`;
      const view: ContaView = {
        id,
        apelido: v.apelido || v.conta,
        conta: v.conta,
        principal: v.principal,
        perfil: v.perfil,
        reabrir: v.reabrir,
        marcada: false,
        senhaErrada: false,
        temSenha: true,
      };
      if (v.id == null && contas.length >= 10) throw { code: 'contas-cheias', detail: '' };
      if (contas.some((c) => c.id !== id && c.conta.toLowerCase() === v.conta.toLowerCase()))
        throw { code: 'conta-repetida', detail: '' };
      const old = contas.find((c) => c.id === id);
      if (old) view.marcada = old.marcada;
      contas = old ? contas.map((c) => (c.id === id ? view : c)) : [...contas, view];
      if (view.principal) contas = contas.map((c) => (c.id === id ? c : { ...c, principal: false }));
      return view;
    }
    case 'conta_remover': {
      contas = contas.filter((c) => c.id !== args.id);
      return null;
    }
    case 'jogos_abrir':
      return (args.ids as string[]).length;
    case 'jogo_abrir_login':
    case 'jogo_abrir_local_salvo':
    case 'jogo_aguardar':
    case 'jogo_fechar':
    case 'jogos_fechar_todos':
    case 'local_esquecer':
    case 'open_folder':
      return null;
    case 'open_url':
      globalThis.console?.info('open_url', args.url);
      return null;
    case 'jogo_mostrar':
      return true;
    case 'jogos_organizar':
      return painel.jogos.length;
    case 'enviar_crash':
      return [];
    case 'local_login':
      return null;
    case 'probe':
      return 42;
    case 'relatar_lag':
      return { relato: 1234, temLog: true, jogoAberto: true };
    default:
      throw `Command ${cmd} not found`;
  }
}

/** The sample answers in the bridge's shape, for the preview build. */
export const sampleBackend: Backend = {
  invoke: (cmd, args) => sampleCall(cmd, args as Record<string, unknown>),
  listen: sampleListen,
};
