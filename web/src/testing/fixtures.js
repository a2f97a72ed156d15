// What the launcher answers, as the page's tests need it: the page's logic tests (Vitest) and its screen
// tests in the browser (tests/page) build their answers from these. Plain JavaScript, so that both read it;
// the types come from the notes below.

/** @typedef {import('../bridge/types').CheckResult} CheckResult */
/** @typedef {import('../bridge/types').ContaView} ContaView */
/** @typedef {import('../bridge/types').GameSettings} GameSettings */
/** @typedef {import('../bridge/types').JogoPainel} JogoPainel */
/** @typedef {import('../bridge/types').LauncherInfo} LauncherInfo */
/** @typedef {import('../bridge/types').Painel} Painel */
/** @typedef {import('../bridge/types').Prefs} Prefs */

export const GiB = 1024 ** 3;

/**
 * @param {Partial<LauncherInfo>} [patch]
 * @returns {LauncherInfo}
 */
export const launcherInfo = (patch = {}) => ({
  version: '1.0.2',
  name: 'Velmora Online',
  root: 'C:\\Jogos\\Velmora',
  siteUrl: 'https://velmora.example/',
  dev: false,
  comingSoon: false,
  links: {},
  local: null,
  ...patch,
});

/**
 * @param {Partial<Prefs>} [patch]
 * @returns {Prefs}
 */
export const prefs = (patch = {}) => ({
  locale: null,
  afterLaunch: 'minimize',
  videoInit: true,
  tweaks: [],
  crashAuto: true,
  ...patch,
});

/**
 * An installed game, up to date unless `state` says otherwise.
 * @param {CheckResult['state']} [state]
 * @param {Partial<CheckResult>} [patch]
 * @returns {CheckResult}
 */
export const checkResult = (state = 'ready', patch = {}) => ({
  state,
  localVersion: '1',
  remoteVersion: '1',
  files: 0,
  downloadBytes: 0,
  writeBytes: 0,
  clientBytes: 0,
  installed: true,
  freeBytes: null,
  folderNotEmpty: false,
  root: 'C:\\Jogos\\Velmora',
  error: null,
  tweaks: [],
  ...patch,
});

/**
 * A saved account with a password, neither principal nor ticked.
 * @param {string} id
 * @param {Partial<ContaView>} [patch]
 * @returns {ContaView}
 */
export const conta = (id, patch = {}) => ({
  id,
  apelido: id.toUpperCase(),
  conta: `login_${id}`,
  principal: false,
  perfil: 'normal',
  reabrir: false,
  marcada: false,
  senhaErrada: false,
  temSenha: true,
  ...patch,
});

/**
 * The games panel's entry of an account.
 * @param {string} contaId
 * @param {string} estado
 * @param {Partial<JogoPainel>} [patch]
 * @returns {JogoPainel}
 */
export const jogo = (contaId, estado, patch = {}) => ({
  contaId,
  conta: `login_${contaId}`,
  apelido: contaId.toUpperCase(),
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
});

/**
 * The games panel; each game is an entry or [account id, state].
 * @param {(JogoPainel | [string, string])[]} [jogos]
 * @param {Partial<Painel>} [patch]
 * @returns {Painel}
 */
export const painel = (jogos = [], patch = {}) => {
  const entries = jogos.map((j) => (Array.isArray(j) ? jogo(j[0], j[1]) : j));
  return { jogos: entries, abertos: entries.length, limite: 6, memoriaJogos: 0, memoriaPc: 0, cpuJogos: 0, ...patch };
};

/**
 * The game's settings file as the launcher reads it.
 * @param {Partial<GameSettings>} [patch]
 * @returns {GameSettings}
 */
export const gameSettings = (patch = {}) => ({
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
  ...patch,
});

/**
 * The answers of a scripted launcher bridge (tests/page/harness.mjs) for a page that starts without
 * saved accounts, with the game up to date and the feed out of reach; `extra` replaces or adds commands.
 * @param {Record<string, unknown>} [extra]
 */
export const hostAnswers = (extra = {}) => ({
  info: launcherInfo(),
  get_prefs: prefs(),
  contas_listar: [],
  jogos_painel: painel(),
  enviar_crash: [],
  check: checkResult(),
  feed: { reject: { code: 'network', detail: '' } },
  ...extra,
});
