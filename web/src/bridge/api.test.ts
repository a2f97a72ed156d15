import { describe, expect, it, vi } from 'vitest';
import { createApi, noHost, toError } from './api';
import { sampleBackend } from './sample';

function hosted(invoke: (cmd: string, args: object) => Promise<unknown>) {
  return createApi({ invoke, listen: vi.fn(async () => () => {}) });
}

describe('the command object', () => {
  it('sends the documented argument objects', async () => {
    const invoke = vi.fn(async () => null);
    const api = hosted(invoke);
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
    const api = hosted(async (cmd) => {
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

  it('outside the launcher without sample data every command is refused and no event comes', async () => {
    const api = createApi(noHost);
    expect(toError(await api.info().catch((e) => e)).code).toBe('unknown');
    const off = await api.onJogos(() => {
      throw new Error('no event expected');
    });
    off();
  });
});

describe('sample answers of the preview', () => {
  it('answer the commands and refuse unknown ones like the shell', async () => {
    const api = createApi(sampleBackend);
    expect(await api.info()).toMatchObject({ version: '1.0.2' });
    await expect(sampleBackend.invoke('nao_existe', {})).rejects.toBe('Command nao_existe not found');
  });
});
