import { afterEach, describe, expect, it, vi } from 'vitest';

afterEach(() => {
  vi.unstubAllGlobals();
  vi.resetModules();
});

async function hosted(invoke: (cmd: string, args: object) => Promise<unknown>) {
  vi.stubGlobal('window', { __VL__: { invoke, listen: vi.fn(async () => () => {}), window: {} } });
  return import('./api');
}

describe('bridge inside the launcher', () => {
  it('sends the documented argument objects', async () => {
    const invoke = vi.fn(async () => null);
    const { api, inHost } = await hosted(invoke);
    expect(inHost).toBe(true);
    await api.check();
    await api.jogosAbrir(['c1'], 'en');
    await api.info();
    await api.relatarLag(null, 'x');
    expect(invoke.mock.calls).toEqual([
      ['check', { full: false }],
      ['jogos_abrir', { ids: ['c1'], lang: 'en', auto: false }],
      ['info', {}],
      ['relatar_lag', { conta: null, comentario: 'x' }],
    ]);
  });

  it('passes rejections through unchanged for toError to read', async () => {
    const err = { code: 'network', detail: 'dns', reason: 'dns', http: 502 };
    const { api, toError } = await hosted(async (cmd) => {
      throw cmd === 'feed' ? err : `Command ${cmd} not found`;
    });
    const feedErr = await api.feed('pt-BR').catch((e) => e);
    expect(toError(feedErr)).toBe(err);
    expect(toError(await api.probe('h', 1).catch((e) => e))).toEqual({
      code: 'unknown',
      detail: 'Command probe not found',
    });
    expect(toError(null)).toEqual({ code: 'unknown', detail: 'null' });
  });
});

describe('bridge in a plain browser', () => {
  it('answers from the sample data and refuses unknown commands like the shell', async () => {
    vi.stubGlobal('window', {});
    const { call, inHost } = await import('./api');
    expect(inHost).toBe(false);
    expect(await call('info')).toMatchObject({ version: '1.0.2' });
    await expect(call('nao_existe')).rejects.toBe('Command nao_existe not found');
  });
});
